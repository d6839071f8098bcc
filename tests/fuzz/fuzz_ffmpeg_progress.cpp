// The ffmpeg progress parser, fed the output of an ffmpeg (or of whatever program stands in
// the ffmpeg folder) line by line. The first byte chooses whether the length is known.
#include "core/video/ffmpeg_progress.h"
#include "fuzz_scratch.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::optional<double> total
        = data[0] % 2 ? std::optional(double(data[0]) / 7.0) : std::nullopt;
    tvm::FfmpegProgressParser parser(total);
    const QString text = QString::fromUtf8(tvm::fuzz::bytes_of(data + 1, size - 1));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        (void)parser.feed(line);
        (void)parser.seconds();
        (void)parser.speed();
    }
    (void)parser.last_lines(tvm::FfmpegProgressParser::KEPT_LINES);
    (void)parser.last_lines(tvm::FfmpegProgressParser::KEPT_LINES + 5);
    return 0;
}
