#pragma once

#include "coach_backend.h"

#include <QStringList>
#include <QUrl>

namespace tvm {

// Time limits of an Ollama backend, in milliseconds.
struct OllamaTimeouts
{
    int connect_ms = 10000; // chat: until the request is out; no limit on the answer
    int available_ms = 3000; // is_available
    int models_ms = 5000; // get_models
};

// A model served by an Ollama server ("/api/chat" streamed, "/api/tags"). Created by the
// coach settings dialog and kept by the main window until it is replaced.
class OllamaBackend final : public BaseCoachBackend
{
public:
    static constexpr const char *DEFAULT_MODEL = "llava:7b";
    // The local server; plain HTTP on this machine.
    static constexpr const char *DEFAULT_HOST = "http://localhost:11434";

    using Timeouts = OllamaTimeouts;

    explicit OllamaBackend(QString model = QString::fromLatin1(DEFAULT_MODEL),
                           QString host = QString::fromLatin1(DEFAULT_HOST),
                           Timeouts timeouts = {});

    QString analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const override;
    QString analyze_text(const QString &prompt) const override;
    // GET "/api/tags" answers 200 within the time limit.
    bool is_available() const override;
    QString model() const override { return model_; }

    // Names of the models the server offers; empty on any failure.
    QStringList get_models() const;

    const QString &host() const { return host_; }
    const Timeouts &timeouts() const { return timeouts_; }

    // The server address of a host text as typed, with `path` appended. Frames of an
    // operation must not cross a network in clear: the address must name its scheme, and
    // plain http is accepted only for this machine (localhost, 127.0.0.0/8, ::1). Throws
    // tvm::Error for any other address.
    static QUrl endpoint(const QString &host, const QString &path);
    // Empty when `host` is accepted, otherwise why not (the text endpoint() throws).
    static QString host_problem(const QString &host);

private:
    QString chat(const QString &prompt, const QStringList &images) const;

    QString model_;
    QString host_;
    Timeouts timeouts_;
};

} // namespace tvm
