#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace tvm {

// The platform name the update service knows: "windows", "macos" or "linux" (other systems:
// their kernel's name in lower case). It also keys a release's downloads.
QString current_platform_name();

// Addresses the updater talks to must be https; plain http only to this machine (a local
// test server). Anything else is refused before a connection is made.
bool is_allowed_update_url(const QUrl &url);

// A GET request for the update service or a download: certificates are verified, and a
// redirect is followed only to an address `is_allowed_update_url` accepts.
QNetworkRequest make_update_request(const QUrl &url);
// Follows the reply's redirects to allowed addresses and aborts it on any other, after
// telling `on_refused` where it was sent.
void guard_update_redirects(QNetworkReply *reply, std::function<void(const QUrl &)> on_refused);

// Where and how to ask whether a newer version exists.
struct UpdateCheckConfig
{
    QUrl service_url; // base address; "/releases/check" is appended
    QString platform;
    int timeout_ms = 5000;
};

// Asks the update service about `current_version`: the release information when the service
// answers 200 with a JSON object whose "version" is newer, otherwise absent. Never fails:
// an unreachable service, a time-out or an unreadable answer all give absent. Runs a local
// event loop on the calling thread; `cancelled`, polled while waiting, ends it early.
std::optional<QJsonObject> check_update_service(const UpdateCheckConfig &config,
                                                const QString &current_version,
                                                const std::function<bool()> &cancelled = {});

} // namespace tvm
