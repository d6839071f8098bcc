// Times what start-up spends before the first window: find_binaries plus the encoder
// selection, with the trial encodes run one after another and all at once. Prints the
// median and the spread of each over a few rounds (the machine is shared: compare ratios).
#include "core/video/video_encoding.h"
#include "core/video/video_tools.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures
{
    double median, min, max;
};

Figures time_rounds(int rounds, const QString &ffmpeg, tvm::TrialMode mode, QString &chosen)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        tvm::find_binaries();
        chosen = tvm::select_encoder(ffmpeg, mode).value_or(QStringLiteral("None"));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

} // namespace

int main(int argc, char **argv)
{
    const QString ffmpeg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ffmpeg");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    for (const auto mode : {tvm::TrialMode::Sequential, tvm::TrialMode::Concurrent}) {
        QString chosen;
        const Figures f = time_rounds(rounds, ffmpeg, mode, chosen);
        std::printf("%-10s trials: median %7.1f ms  (min %7.1f, max %7.1f) over %d rounds -> %s\n",
                    mode == tvm::TrialMode::Sequential ? "sequential" : "concurrent", f.median,
                    f.min, f.max, rounds, qPrintable(chosen));
    }
    return 0;
}
