// SPDX-License-Identifier: MIT
// File > "Save Gateway Settings…" and "Apply Gateway Settings…": the connected gateway's
// settings written as a profile, and a profile applied to it once the user has seen what differs.
#pragma once

#include "gateway/operations.h"
#include "gateway/profile.h"

#include <QObject>
#include <functional>
#include <optional>

class QAction;
class QWidget;

namespace talvex::ui {

class Notifier;

class GatewaySettingsFile final : public QObject {
    Q_OBJECT
public:
    enum class FileUse { Save, Apply };
    // Asks the user for a file; an empty text when they cancel.
    using FileChooser = std::function<QString(QWidget *parent, FileUse use)>;
    // Shows what differs and asks. Empty: cancelled; otherwise whether the network section may
    // be sent too.
    using Confirmation = std::function<std::optional<bool>(QWidget *parent, const QString &fileName,
                                                           const QList<gateway::KeyDifference> &)>;

    struct Actions {
        QAction *save;
        QAction *apply;
    };

    // window: where messages, file dialogs and the question belong.
    GatewaySettingsFile(gateway::Operations &operations, Notifier &notifier, QWidget &window,
                        const Actions &actions, QObject *parent = nullptr);

    // The dialogs by default; tests answer in their place.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void setConfirmation(Confirmation confirmation) { confirm_ = std::move(confirmation); }

    // The commands are offered while a gateway is connected.
    void setConnected(bool connected);

    // The menu commands. Each tells the user how it ended; true when it did what was asked
    // (an apply the user cancels is false).
    void save();
    void apply();
    bool save(const QString &path);
    bool apply(const QString &path);

private:
    // Waits for one operation under a modal progress box (shown only when it lasts). Empty when
    // the program ended during the wait and this object with it.
    std::optional<gateway::Result> runModal(const QString &label,
                                            const std::function<void(gateway::Done)> &start);

    gateway::Operations &operations_;
    Notifier &notifier_;
    QWidget &window_;
    Actions actions_;
    FileChooser chooseFile_;
    Confirmation confirm_;
};

} // namespace talvex::ui
