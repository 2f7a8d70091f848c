// SPDX-License-Identifier: MIT
// The trace window: refresh timer, pause, clear, filter, summary line, bus load.
#include "ui/tools/can_trace_window.h"

#include "gateway/can_database_holder.h"
#include "gateway/can_signal_model.h"
#include "gateway/can_trace_model.h"
#include "gateway/can_traffic.h"
#include "ui/tools/bus_load_panel.h"
#include "ui/tools/signal_plot_window.h"
#include "ui/tools/ui_CanTrace.h"

#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

namespace talvex::ui {

namespace {

// Room beside a cell's text: the style's margins and a little air.
constexpr int kCellPadding = 10;

} // namespace

CanTraceWindow::CanTraceWindow(CanTraffic &traffic, gateway::Operations &operations,
                               QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::CanTrace>()),
      model_(new CanTraceModel(this)), signals_(new gateway::CanSignalModel(*model_, this)),
      traffic_(traffic)
{
    ui_->setupUi(this);
    busLoad_ = new BusLoadPanel(traffic, operations, this);
    ui_->layout->addWidget(busLoad_);
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape closes it, as its close box does.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
    if (parent)
        setWindowIcon(parent->windowIcon());
    ui_->Table->setModel(model_);
    // Widths fixed from the widest texts once: sizing columns to their contents would measure
    // rows at every refresh. The data column stretches over what is left, eight bytes at least.
    QTableView &table = *ui_->Table;
    QHeaderView *header = table.horizontalHeader();
    // Titles in the header's font, cells in the table's.
    const QFontMetrics titleMetrics = header->fontMetrics();
    const QFontMetrics metrics = table.fontMetrics();
    const char *const widest[CanTraceModel::ColumnCount] = {
        "1FFFFFFF",  "Rx Tx",   "Ext RTR", "DLC", "00 00 00 00 00 00 00 00",
        "000000000", "00000.0", "000000.0"};
    int columns = 0;
    for (int column = 0; column < CanTraceModel::ColumnCount; ++column) {
        const QString title = model_->headerData(column, Qt::Horizontal).toString();
        const int size = std::max(titleMetrics.horizontalAdvance(title),
                                  metrics.horizontalAdvance(QString::fromLatin1(widest[column]))) +
                         kCellPadding;
        header->resizeSection(column, size);
        columns += size;
    }
    header->setSectionResizeMode(CanTraceModel::Data, QHeaderView::Stretch);
    table.verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Wider than the form where a large font needs it, room for the scroll bar included.
    const QMargins margins = ui_->layout->contentsMargins();
    const int chrome =
        margins.left() + margins.right() + 2 * table.frameWidth() +
        (table.verticalHeader()->isHidden() ? 0 : table.verticalHeader()->sizeHint().width()) +
        table.verticalScrollBar()->sizeHint().width();
    resize(std::max(width(), columns + chrome), height());
    setUpSignalTable();

    connect(&traffic, &CanTraffic::frames, model_, &CanTraceModel::take);
    connect(ui_->Clear, &QPushButton::clicked, this, [this] {
        model_->clear();
        showSummary();
    });
    connect(ui_->Pause, &QPushButton::toggled, this, [this](bool paused) {
        ui_->Pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        showSummary();
    });
    connect(ui_->Filter, &QLineEdit::textChanged, this, &CanTraceWindow::filterEdited);
    connect(ui_->Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CanTraceWindow::selectionChanged);
    // Rows made again (a new filter, a clear) drop the selection without a signal of it.
    connect(model_, &QAbstractItemModel::modelReset, this, &CanTraceWindow::selectionChanged);
    connect(ui_->Plot, &QPushButton::clicked, this, &CanTraceWindow::plotChosen);
    // The signal table is reached by its key, as the filter is by its label's.
    new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this,
                  [this] { ui_->SignalTable->setFocus(Qt::ShortcutFocusReason); });
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        if (!ui_->Pause->isChecked())
            refresh();
    });
    refreshTimer_.start();
    showSummary();
}

CanTraceWindow::~CanTraceWindow() = default;

void CanTraceWindow::setUpSignalTable()
{
    ui_->SignalTable->setModel(signals_);
    // Tab leaves the tables for the next control: the arrow keys move within them.
    ui_->Table->setTabKeyNavigation(false);
    ui_->SignalTable->setTabKeyNavigation(false);
    connect(ui_->SignalTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CanTraceWindow::signalChoiceChanged);
    connect(signals_, &QAbstractItemModel::modelReset, this, &CanTraceWindow::signalChoiceChanged);
    QHeaderView *header = ui_->SignalTable->horizontalHeader();
    const QFontMetrics metrics = header->fontMetrics();
    for (int column = 0; column < gateway::CanSignalModel::ColumnCount; ++column)
        header->resizeSection(column, metrics.horizontalAdvance(QStringLiteral("M")) * 11);
    header->setStretchLastSection(true);
    ui_->SignalTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    databaseChanged();
}

void CanTraceWindow::setDatabase(gateway::CanDatabaseHolder *database)
{
    if (database_)
        disconnect(database_, nullptr, this, nullptr);
    database_ = database;
    if (database_)
        connect(database_, &gateway::CanDatabaseHolder::changed, this,
                &CanTraceWindow::databaseChanged);
    databaseChanged();
}

void CanTraceWindow::databaseChanged()
{
    model_->setDatabase(database_ ? database_->database() : nullptr);
    const bool loaded = model_->database() != nullptr;
    // Without a database there are no signals: the trace looks as it always did.
    ui_->SignalTable->setVisible(loaded);
    ui_->Plot->setVisible(loaded);
    if (loaded) {
        // As wide as the longest message name, within reason; the window grows by as much
        // the first time, so that the data keep their room.
        QHeaderView *header = ui_->Table->horizontalHeader();
        const QFontMetrics metrics = header->fontMetrics();
        int width = metrics.horizontalAdvance(QStringLiteral("Message"));
        for (const protocol::DbcMessage &message : model_->database()->messages)
            width =
                std::max(width, metrics.horizontalAdvance(QString::fromStdString(message.name)));
        width = std::min(width, metrics.horizontalAdvance(QLatin1Char('M')) * 16) + 16;
        header->resizeSection(CanTraceModel::Message, width);
        if (!widenedForNames_) {
            widenedForNames_ = true;
            resize(this->width() + width, height());
        }
    }
    ui_->Filter->setPlaceholderText(loaded ? QStringLiteral("all, or e.g. 100-1FF, 7E8, Engine")
                                           : QStringLiteral("all, or e.g. 100-1FF, 7E8"));
    ui_->Filter->setToolTip(
        loaded ? QStringLiteral("Hexadecimal identifiers and ranges, or parts of message and "
                                "signal names, separated by commas or spaces")
               : QStringLiteral("Hexadecimal identifiers and ranges, separated by commas or "
                                "spaces"));
    filterEdited(ui_->Filter->text());
}

void CanTraceWindow::selectionChanged()
{
    QList<std::uint64_t> keys;
    const QModelIndexList rows = ui_->Table->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows)
        keys.append(model_->keyAt(row.row()));
    std::sort(keys.begin(), keys.end());
    signals_->setKeys(keys);
    signalChoiceChanged();
}

void CanTraceWindow::signalChoiceChanged()
{
    const auto chosen = chosenSignals().size();
    ui_->Plot->setEnabled(chosen > 0);
    ui_->Plot->setToolTip(
        chosen > SignalPlotWindow::kMaxSignals
            ? QStringLiteral("Plots the first %1 of the selected signals")
                  .arg(SignalPlotWindow::kMaxSignals)
            : QStringLiteral("Plots the signals selected in the signal table (up to %1)")
                  .arg(SignalPlotWindow::kMaxSignals));
}

QList<std::pair<std::uint64_t, std::size_t>> CanTraceWindow::chosenSignals() const
{
    QList<std::pair<std::uint64_t, std::size_t>> chosen;
    QModelIndexList rows = ui_->SignalTable->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex &row : rows) {
        const auto choice = signals_->choiceAt(row.row());
        chosen.append({choice.key, choice.signal});
    }
    return chosen;
}

QWidget *CanTraceWindow::plotChosen()
{
    QList<SignalPlotWindow::Choice> choices;
    for (const auto &[key, signal] : chosenSignals())
        choices.append({key, signal});
    if (choices.isEmpty() || !model_->database())
        return nullptr;
    auto *plot = new SignalPlotWindow(traffic_, database_->database(), choices, this);
    plot->show();
    plot->raise();
    plot->activateWindow();
    return plot;
}

void CanTraceWindow::refresh()
{
    model_->refresh(CanTraffic::nowUs());
    signals_->refresh();
    showSummary();
}

void CanTraceWindow::filterEdited(const QString &text)
{
    auto ranges = gateway::parseIdentifierFilter(text);
    gateway::TraceFilter filter;
    if (model_->database()) {
        // Each word is a name's part; those that read as identifiers or ranges are those too.
        static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
        filter.names = text.split(separators, Qt::SkipEmptyParts);
        for (const QString &word : std::as_const(filter.names))
            if (const auto range = gateway::parseIdentifierFilter(word))
                filter.ranges.append(*range);
        ranges = filter.ranges;
    }
    // A filter being typed is applied once it reads; until then the last one stays.
    ui_->Filter->setStyleSheet(ranges ? QString() : QStringLiteral("color: red;"));
    if (!ranges)
        return;
    if (!model_->database())
        filter.ranges = *ranges;
    model_->setTraceFilter(filter);
    // The rows are made again at once, paused or not.
    refresh();
}

void CanTraceWindow::showSummary()
{
    QString text = QStringLiteral("%1 identifiers, %2 frames")
                       .arg(model_->identifierCount())
                       .arg(model_->frameCount());
    if (model_->framesNotTraced() > 0)
        text += QStringLiteral("; %1 frames of further identifiers not traced (at most %2)")
                    .arg(model_->framesNotTraced())
                    .arg(CanTraceModel::kMaxIdentifiers);
    if (ui_->Pause->isChecked())
        text += QStringLiteral(" (paused)");
    ui_->Summary->setText(text);
}

} // namespace talvex::ui
