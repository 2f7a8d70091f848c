// SPDX-License-Identifier: MIT
// The receive panel: a rolling window of the text that arrives on the CAN data channel.
#include "ui/can/receive_panel.h"

#include "link/gateway_link.h"
#include "protocol/text.h"
#include "ui/can/ui_ReceivePanel.h"
#include "ui/widgets/form_text.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace talvex::ui {

ReceivePanel::ReceivePanel(link::GatewayLink &link, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ReceivePanel>())
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    // Nothing here is ever undone, and an undo history would grow with every arrival.
    ui_->ReceiveCANMsg->setUndoRedoEnabled(false);
    // The box shows only Latin text and one symbol: text shaping, most of the cost of laying out
    // each refresh, changes nothing of what it draws there.
    QFont font = ui_->ReceiveCANMsg->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    ui_->ReceiveCANMsg->setFont(font);
    connect(&link, &link::GatewayLink::canDataArrived, this, &ReceivePanel::received);
    connect(ui_->EnableReceive, &QPushButton::clicked, this, &ReceivePanel::toggleReception);
    connect(ui_->ClearCmd, &QPushButton::clicked, this, &ReceivePanel::clear);
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setTimerType(Qt::CoarseTimer);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        // A coarse timer may come a little early: its refresh runs all the same.
        takeRefresh(true);
        refresh();
    });
    clock_.start();
    showReceptionState();
}

ReceivePanel::~ReceivePanel() = default;

void ReceivePanel::setLocked(bool locked)
{
    if (locked)
        clear();
    ui_->ClearCmd->setEnabled(!locked);
    ui_->EnableReceive->setEnabled(!locked);
}

void ReceivePanel::received(const QByteArray &bytes)
{
    // On a tab page that is not showing, arrivals pass unseen.
    if (!isVisibleTo(window()) || !ReceiveDisplayEnabled_)
        return;
    const std::string trimmed =
        protocol::trimSpaces(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // Of a flood's large blocks only the end can show; the rest need not be converted.
    std::string_view kept = trimmed;
    if (kept.size() >= std::size_t(kReceiveLimit))
        kept.remove_prefix(kept.size() - std::size_t(kReceiveLimit - 1));
    QString text = QString::fromLatin1(kept.data(), qsizetype(kept.size()));
    text.append(u'\n');
    // One character for one: the box's length stays the length of the text received.
    text.replace(u'\r', QChar(kCarriageReturnSymbol));
    queue(std::move(text));
}

void ReceivePanel::toggleReception()
{
    ReceiveDisplayEnabled_ = !ReceiveDisplayEnabled_;
    showReceptionState();
}

void ReceivePanel::showReceptionState()
{
    // The caption names the action the button will take; the spoken name says what it acts on.
    ui_->EnableReceive->setText(ReceiveDisplayEnabled_ ? QStringLiteral("Disable")
                                                       : QStringLiteral("Enable"));
    ui_->EnableReceive->setAccessibleName(ReceiveDisplayEnabled_
                                              ? QStringLiteral("Disable receive display")
                                              : QStringLiteral("Enable receive display"));
}

void ReceivePanel::clear()
{
    refreshTimer_.stop();
    pending_.clear();
    pendingReplaces_ = false;
    ui_->ReceiveCANMsg->clear();
}

void ReceivePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What arrived just before the page went away shows as it comes back.
    if (!pending_.isEmpty())
        refresh();
}

void ReceivePanel::queue(QString text)
{
    if (text.size() >= kReceiveLimit) {
        // Starts the box afresh, as append() would.
        pending_ = text.right(kReceiveLimit);
        pendingReplaces_ = true;
    } else {
        pending_ += text;
        // Bounded, yet trimmed seldom: a line start is sought only when the text has doubled.
        trimPending(2 * kReceiveLimit);
    }
    if (refreshTimer_.isActive())
        return;
    if (takeRefresh(false))
        refresh();
    else
        refreshTimer_.start(int(kRefreshMs - refreshCredit_));
}

bool ReceivePanel::takeRefresh(bool due)
{
    const qint64 now = clock_.elapsed();
    refreshCredit_ = std::min(refreshCredit_ + now - creditAt_, qint64(kRefreshBurst) * kRefreshMs);
    creditAt_ = now;
    if (refreshCredit_ < kRefreshMs && !due)
        return false;
    refreshCredit_ = std::max<qint64>(refreshCredit_ - kRefreshMs, 0);
    return true;
}

void ReceivePanel::trimPending(int limit)
{
    if (pending_.size() <= limit)
        return;
    // Longer than the box holds, the waiting text leaves nothing of the box's own and loses its
    // oldest lines, as append() cuts the box: at the first line start at or after the excess.
    // It ends with a line feed, so one is found.
    const qsizetype lineEnd = pending_.indexOf(u'\n', pending_.size() - limit - 1);
    pending_.remove(0, lineEnd + 1);
    pendingReplaces_ = true;
}

void ReceivePanel::refresh()
{
    refreshTimer_.stop();
    // A page that does not show takes its text when it comes back (showEvent).
    if (pending_.isEmpty() || !isVisibleTo(window()))
        return;
    trimPending(kReceiveLimit);
    append(pending_, pendingReplaces_);
    pending_.clear();
    pendingReplaces_ = false;
}

void ReceivePanel::append(const QString &text, bool replace)
{
    QTextDocument *document = ui_->ReceiveCANMsg->document();
    QTextCursor cursor(document);
    // Every line ends in a line feed, so each line is one block and positions count characters.
    const int length = document->characterCount() - 1;
    int cut = 0;
    if (replace || text.size() >= kReceiveLimit) {
        cut = length;
    } else if (const int excess = length + int(text.size()) - kReceiveLimit; excess > 0) {
        // Drop whole lines: cut at the first line start at or after the excess.
        const QTextBlock block = document->findBlock(excess);
        if (block.position() == excess)
            cut = excess;
        else if (block.next().isValid())
            cut = block.next().position();
        else
            cut = length;
    }
    cursor.beginEditBlock();
    if (cut > 0) {
        cursor.setPosition(cut, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.endEditBlock();
    ui_->ReceiveCANMsg->setTextCursor(cursor);
}

} // namespace talvex::ui
