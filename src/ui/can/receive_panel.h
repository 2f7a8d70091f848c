// SPDX-License-Identifier: MIT
// The receive area: what arrives on the CAN data channel, shown while its tab is showing.
#pragma once

#include "ui/widgets/frame.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

class QByteArray;

namespace Ui {
class ReceivePanel;
}

namespace talvex::link {
class GatewayLink;
}

namespace talvex::ui {

class ReceivePanel final : public QWidget, public Frame {
    Q_OBJECT
public:
    // ReceiveCANMsg never holds more characters than this; the oldest lines make room.
    static constexpr int kReceiveLimit = 4000;
    // How a carriage return shows: a QPlainTextEdit would break the line there.
    static constexpr char16_t kCarriageReturnSymbol = u'\u240D';

    explicit ReceivePanel(link::GatewayLink &link, QWidget *parent = nullptr);
    ~ReceivePanel() override;

    Ui::ReceivePanel &ui() { return *ui_; }

    // Locked, the box is emptied and the buttons do nothing.
    void setLocked(bool locked) override;

    bool ReceiveDisplayEnabled() const { return ReceiveDisplayEnabled_; }

    // How often the box takes what arrived: a busy bus would otherwise have it laid out and
    // painted again for every arrival. On average once per kRefreshMs at most (10 times a second:
    // on a busy bus each refresh lays out and paints a box full of new lines, and a bus of 5,000
    // frames/s must stay within a few per cent of a core; faster, a flood is no more readable); a
    // box that was quiet takes up to kRefreshBurst arrivals at once before the pace applies, so a
    // single reply shows at once.
    static constexpr int kRefreshMs = 100;
    static constexpr int kRefreshBurst = 30;

    // Shows one block as it arrived, trimmed of blanks, plus one line feed (when shown at all:
    // the display is on and the panel is on the page that shows), at once or with the next
    // refresh.
    void received(const QByteArray &bytes);
    void toggleReception();
    void clear();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Adds text (lines ended by a line feed) to what waits for the box.
    void queue(QString text);
    // Keeps of the waiting text only what the box can still show.
    void trimPending(int limit);
    // Whether a refresh may run now (always when due); spends its share of the pace when it may.
    bool takeRefresh(bool due);
    // Moves the waiting text into the box.
    void refresh();
    void append(const QString &text, bool replace);
    // The toggle's caption and spoken name for the current state.
    void showReceptionState();

    std::unique_ptr<Ui::ReceivePanel> ui_;
    bool ReceiveDisplayEnabled_ = true;
    // Text arrived but not yet in the box; pendingReplaces_: it replaces all the box holds.
    QString pending_;
    bool pendingReplaces_ = false;
    QTimer refreshTimer_;
    // The pace: refreshCredit_ ms of refreshes (kRefreshMs each) earned by creditAt_ on clock_.
    QElapsedTimer clock_;
    qint64 creditAt_ = 0;
    qint64 refreshCredit_ = qint64(kRefreshBurst) * kRefreshMs;
};

} // namespace talvex::ui
