// The main window's update check, language switch and Help and Settings
// commands.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

#include "app/tavrolux_zelvo.h"
#include "app/update_service.h"
#include "app/workspace_settings.h"
#include "llog/llog.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/helpers.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/about_zelvo.h"
#include "widgets/dialogs/codec_setting_dialog.h"
#include "widgets/dialogs/update_dialog.h"

namespace zelvo {

namespace {

// The exit code that makes main start the program again.
constexpr int kRestartCode = 42;

const char* const kWebsite = "https://www.tavrolux.example/";
const char* const kTutorialZh = "https://www.tavrolux.example/zh/zelvo/tutorial";
const char* const kTutorialEn = "https://www.tavrolux.example/en/zelvo/tutorial";

}  // namespace

// Connects the program-wide menu actions, then runs the startup check if the settings ask for one.
// Both kinds of check share onCheckUpdates and differ only in updateCheckRequested, which
// onHasUpdate reads to decide whether a failure or a missing update is worth a message.
void TavroluxZelvo::connectProgramActions() {
  connect(languageGroup, &QActionGroup::triggered, this, &TavroluxZelvo::onLanguageTriggered);
  connect(ui->action_check_updates, &QAction::triggered, this, [this] {
    // Set before the call, because without a service address onCheckUpdates reaches onHasUpdate
    // before it returns.
    updateCheckRequested = true;
    onCheckUpdates();
  });
  connect(ui->action_recording_tutorial, &QAction::triggered, this, &TavroluxZelvo::onRecordingTutorial);
  connect(ui->action_official_website, &QAction::triggered, this, &TavroluxZelvo::onTavroluxWebsite);
  connect(ui->action_about, &QAction::triggered, this, &TavroluxZelvo::onAboutZelvo);
  connect(ui->action_log_directory, &QAction::triggered, this, &TavroluxZelvo::onOpenLogDirectory);
  connect(ui->action_preference_settings, &QAction::triggered, this, &TavroluxZelvo::onPreferenceSetting);
  // Leaves updateCheckRequested as it is: while that is false, an unreachable server or an
  // up-to-date program passes without a box.
  if (WorkspaceSettings::singleton()->checkUpdatesOnStartup()) onCheckUpdates();
}

// Starts one check and returns without waiting for the answer, which arrives in onReplyFinished.
// Replacing the manager each time means that at most one check is pending.
void TavroluxZelvo::onCheckUpdates() {
  // The previous check's manager takes an unanswered reply with it.
  delete networkManager;
  networkManager = new QNetworkAccessManager(this);
  updateRequest = std::make_unique<QNetworkRequest>();
  const QUrl url = update::serviceUrl();
  if (url.isEmpty()) {
    // No service configured: nothing is sent, and a check from the menu
    // says the server cannot be reached.
    LLOGW << "No update service address is set; nothing sent";
    onHasUpdate(QString(), tr("Can't connect to server, please check network configuration."), QString(),
                QNetworkReply::HostNotFoundError);
    return;
  }
  *updateRequest = update::makeRequest(url);
  networkManager->get(*updateRequest);
  // Connecting after get() loses nothing: the reply finishes from the event loop, not inside that
  // call.
  connect(networkManager, &QNetworkAccessManager::finished, this, &TavroluxZelvo::onReplyFinished);
}

void TavroluxZelvo::onReplyFinished(QNetworkReply* reply) {
  const std::optional<update::Outcome> outcome =
      update::readReply(reply, WorkspaceSettings::singleton()->language());
  // Without an outcome the check ends silently, even one started from the menu.
  if (!outcome) return;
  onHasUpdate(outcome->version, outcome->note, outcome->downloadUrl, outcome->error);
}

// Sorts a result in a fixed order: error, new version, nothing new. With an error, releaseNote
// holds the message to show instead of release notes, as in the HostNotFoundError call from
// onCheckUpdates.
void TavroluxZelvo::onHasUpdate(const QString& versionStr, const QString& releaseNote, const QString& downloadURL,
                                QNetworkReply::NetworkError error) {
  if (error != QNetworkReply::NoError) {
    if (updateCheckRequested) {
      CustomMessageBox::critical(this, QCoreApplication::applicationName(), releaseNote, QMessageBox::Ok);
    }
    return;
  }
  // A found version is offered whichever way the check began; the flag matters only for the other
  // two results.
  if (!versionStr.isEmpty()) {
    UpdateDialog dialog(versionStr, releaseNote, this);
    // The address comes from the network: only a web page is opened.
    if (dialog.exec() == QDialog::Accepted) update::openDownloadUrl(downloadURL);
    return;
  }
  if (updateCheckRequested) {
    CustomMessageBox::information(this, QCoreApplication::applicationName(), tr("No updates available right now!"),
                                  QMessageBox::Ok);
  }
}

// Stores the chosen language and closes the program with the restart code, as the running window
// is not retranslated here. Each entry's data holds its language code, the same value the settings
// keep.
void TavroluxZelvo::onLanguageTriggered(QAction* action) {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  const QString current = settings->language();
  const QString chosen = action->data().toString();
  if (chosen == current) return;

  QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                  tr("You must restart Tavrolux Zelvo to switch to the new language.\nDo you want to restart now?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  box.setWindowModality(Qt::ApplicationModal);
  if (box.exec() != QMessageBox::Yes) {
    // The menu keeps showing the language in force.
    for (QAction* entry : languageGroup->actions()) {
      // setChecked emits toggled but not triggered, so putting the mark back does not run this
      // slot again.
      if (entry->data().toString() == current) entry->setChecked(true);
    }
    return;
  }
  // Read before the language changes: a missing stored logo falls back to
  // the language's default.
  const QString logo = settings->defaultLogoPath();
  settings->setLanguage(chosen);
  settings->sync();
  // The built-in logo follows the language; one the user chose stays.
  if (logo == util::PathResolver::getDefaultLogoPath(current)) {
    // Going from "zh" to "en", a logo path equal to the "zh" default becomes the "en" default; any
    // other path skips this step.
    settings->setDefaultLogoPath(util::PathResolver::getDefaultLogoPath(chosen));
    settings->sync();
  }
  // Must come before the windows close: closeEvent passes exitCode to QCoreApplication::exit once
  // it lets the window go.
  exitCode = kRestartCode;
  QApplication::closeAllWindows();
}

void TavroluxZelvo::onRecordingTutorial() {
  // Every language other than "zh" gets the English tutorial.
  const bool chinese = WorkspaceSettings::singleton()->language() == "zh";
  QDesktopServices::openUrl(QUrl(chinese ? kTutorialZh : kTutorialEn));
}

void TavroluxZelvo::onTavroluxWebsite() { QDesktopServices::openUrl(QUrl(kWebsite)); }

void TavroluxZelvo::onAboutZelvo() {
  AboutZelvo about(nullptr);
  about.exec();
}

void TavroluxZelvo::onOpenLogDirectory() {
  // value(0) yields an empty string if the list has no entries, where indexing would be out of
  // range.
  const QString folder = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0);
  util::Helpers::revealInShell(folder, this);
}

void TavroluxZelvo::onPreferenceSetting() {
  CodecSettingDialog dialog(static_cast<CodecSettingDialog::SettingType>(0), this);
  dialog.exec();
}

}  // namespace zelvo
