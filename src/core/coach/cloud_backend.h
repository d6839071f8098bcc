#pragma once

#include "coach_backend.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace tvm {

// What the three cloud model services share: an API key held in memory only, a model name,
// the service's base address (https; plain http only on this machine, for tests) and the
// time limits of a request. The key goes only into request headers: never into a URL, a
// console line, a file or an error message.
class CloudCoachBackend : public BaseCoachBackend
{
public:
    struct Timeouts
    {
        int connect_ms = 10000; // until the request is out
        int idle_ms = 120000; // silence of the service once the request is out
    };

    QString model() const override { return model_; }
    bool has_api_key() const { return !api_key_.isEmpty(); }
    const QUrl &base_url() const { return base_url_; }
    const Timeouts &timeouts() const { return timeouts_; }

    // `text` with the key, and anything shaped like a service key, blanked out.
    QString redacted(const QString &text) const;

protected:
    CloudCoachBackend(QString vendor, QString api_key, QString model, QUrl base_url,
                      Timeouts timeouts);

    // POSTs `body` as JSON to `path` below the base address with `headers` (the key among
    // them) and gives the parsed answer. An error status throws "{vendor} API error (HTTP
    // {status}): {the service's message}"; an unreadable answer throws too.
    nlohmann::json post_json(const QString &path,
                             const QList<QPair<QByteArray, QByteArray>> &headers,
                             const nlohmann::ordered_json &body) const;

    const QString &api_key() const { return api_key_; }

private:
    QString vendor_;
    QString api_key_;
    QString model_;
    QUrl base_url_;
    Timeouts timeouts_;
};

} // namespace tvm
