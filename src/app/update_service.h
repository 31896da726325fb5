#pragma once
// The update service as the main window's update check uses it: where the
// request goes, what a reply means, and which download addresses may be
// opened. The window keeps the manager and the request and shows the outcome.
#include <optional>

#include <QNetworkReply>
#include <QString>

class QNetworkRequest;
class QUrl;

namespace zelvo::update {

// A stalled server ends the check with TimeoutError after this long.
// Tests shorten it.
extern int transferTimeoutMs;

// "<base>/app/v1/common/upgrade/zelvox_mac", or an empty URL when there is
// no base address: the environment's ZELVO_UPDATE_URL when it is set (even
// to nothing), else the build's.
QUrl serviceUrl();
QNetworkRequest makeRequest(const QUrl& url);

// What a check found: with an error, `note` carries the message; without,
// an empty `version` means no newer release.
struct Outcome {
  QString version;
  QString note;
  QString downloadUrl;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Reads a finished reply (logging what it found) against the application's
// version; `language` picks the release note. Empty when the reply is JSON
// without the release's version: that is never shown.
std::optional<Outcome> readReply(QNetworkReply* reply, const QString& language);

// Only web pages are opened from a reply: "http" or "https" with a host.
bool isSafeDownloadUrl(const QString& url);
// Opens a safe address in the browser; anything else is logged and dropped.
bool openDownloadUrl(const QString& url);

}  // namespace zelvo::update
