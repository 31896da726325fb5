/*
 * Builds the update request and turns its reply into something the window can show. serviceUrl
 * picks the address, makeRequest adds the time limit, and once the reply has finished readReply
 * maps it to an error text, a newer release, "nothing newer" or no outcome at all. If the user
 * accepts a release, openDownloadUrl checks the address again, since it comes from the server. The
 * functions keep no state between calls apart from the shared time limit, which is read when a
 * request is made.
 */
#include "app/update_service.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include "llog/llog.h"
#include "utilities/helpers.h"

#ifndef ZELVO_UPDATE_URL
#define ZELVO_UPDATE_URL ""
#endif

namespace zelvo::update {

int transferTimeoutMs = 30000;

namespace {

// The window's texts, translated in its context.
QString WindowTr(const char* text) { return QCoreApplication::translate("zelvo::TavroluxZelvo", text); }

QString BaseAddress() {
  if (qEnvironmentVariableIsSet("ZELVO_UPDATE_URL")) return qEnvironmentVariable("ZELVO_UPDATE_URL");
  return QString::fromUtf8(ZELVO_UPDATE_URL);
}

}  // namespace

QUrl serviceUrl() {
  QString base = BaseAddress().trimmed();
  while (base.endsWith('/')) base.chop(1);
  if (base.isEmpty()) return QUrl();
  return QUrl(base + "/app/v1/common/upgrade/zelvox_mac");
}

QNetworkRequest makeRequest(const QUrl& url) {
  QNetworkRequest request;
  request.setUrl(url);
  // Without it Qt waits on a stalled server for ever.
  request.setTransferTimeout(transferTimeoutMs);
  return request;
}

std::optional<Outcome> readReply(QNetworkReply* reply, const QString& language) {
  Outcome outcome;
  if (reply->error() != QNetworkReply::NoError) {
    QNetworkReply::NetworkError error = reply->error();
    LLOGE << "Network request failed, code: " << static_cast<int>(error)
          << " message: " << reply->errorString().toUtf8().constData();
    // Qt 5.15 aborts a request that outlives its transfer time-out and
    // reports it as canceled; nothing else cancels an update request.
    if (error == QNetworkReply::OperationCanceledError && reply->request().transferTimeout() > 0) {
      error = QNetworkReply::TimeoutError;
    }
    switch (error) {
      case QNetworkReply::HostNotFoundError:
      case QNetworkReply::ConnectionRefusedError:
        outcome.note = WindowTr(QT_TRANSLATE_NOOP("zelvo::TavroluxZelvo", "Can't connect to server, please check network configuration."));
        break;
      case QNetworkReply::TimeoutError:
        outcome.note = WindowTr(QT_TRANSLATE_NOOP("zelvo::TavroluxZelvo", "Connection timeout, please check your network configuration."));
        break;
      case QNetworkReply::UnknownNetworkError:
        outcome.note = WindowTr(QT_TRANSLATE_NOOP("zelvo::TavroluxZelvo", "Unknown network error, please try again in later."));
        break;
      default:
        outcome.note = reply->errorString();
    }
    // Stored after the mapping above, so a time-out is reported as TimeoutError and not as a
    // cancellation.
    outcome.error = error;
    return outcome;
  }
  const QByteArray body = reply->readAll();
  LLOGI << "Received from server: " << body.constData();
  reply->deleteLater();

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    LLOGE << "Failed to parse server response: " << parseError.errorString().toUtf8().constData();
    outcome.note = parseError.errorString();
    // The transfer itself succeeded, so a code is set here to make the caller treat the unreadable
    // body as a failure.
    outcome.error = QNetworkReply::UnknownServerError;
    return outcome;
  }
  // A missing or wrongly typed level yields an empty object, so a gap anywhere along the path ends
  // in the check for "version" below.
  const QJsonObject release = document.object().value("data").toObject().value("appVersion").toObject();
  if (!document.isObject() || !release.contains("version")) {
    LLOGW << "Invalid json format from server!";
    return std::nullopt;
  }
  const QString version = release.value("version").toString();
  const int remote = util::Helpers::strVersionToNum(version);
  const int local = util::Helpers::strVersionToNum(QCoreApplication::applicationVersion());
  // An equal or older release leaves the version empty, which means no update.
  if (remote > local) {
    outcome.version = version;
    outcome.downloadUrl = release.value("download_url").toString();
    const char* notes = language == "zh" ? "zh_cn" : "en_us";
    outcome.note = release.value("descriptions").toObject().value(notes).toObject().value("html_note").toString();
  }
  return outcome;
}

bool isSafeDownloadUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme();
  return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

bool openDownloadUrl(const QString& url) {
  if (!isSafeDownloadUrl(url)) {
    LLOGW << "Download address is not a web page, not opened: " << url.toUtf8().constData();
    return false;
  }
  // Parsed in the same strict mode as the check, so the address opened is the one that was
  // checked.
  return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

}  // namespace zelvo::update
