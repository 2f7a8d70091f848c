// SPDX-License-Identifier: MIT
// The trace window: refresh timer, pause, clear, filter, summary line, bus load.
#include "ui/tools/can_trace_window.h"

#include "gateway/can_trace_model.h"
#include "gateway/can_traffic.h"
#include "ui/tools/bus_load_panel.h"
#include "ui/tools/ui_CanTrace.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QShortcut>

namespace talvex::ui {

namespace {

// Room beside a cell's text: the style's margins and a little air.
constexpr int kCellPadding = 10;

} // namespace

CanTraceWindow::CanTraceWindow(CanTraffic &traffic, link::GatewayLink &link,
                               gateway::Operations &operations, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::CanTrace>()),
      model_(new CanTraceModel(this))
{
    ui_->setupUi(this);
    busLoad_ = new BusLoadPanel(link, operations, this);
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
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        if (!ui_->Pause->isChecked())
            refresh();
    });
    refreshTimer_.start();
    showSummary();
}

CanTraceWindow::~CanTraceWindow() = default;

void CanTraceWindow::refresh()
{
    model_->refresh(CanTraffic::nowUs());
    showSummary();
}

void CanTraceWindow::filterEdited(const QString &text)
{
    const auto ranges = gateway::parseIdentifierFilter(text);
    // A filter being typed is applied once it reads; until then the last one stays.
    ui_->Filter->setStyleSheet(ranges ? QString() : QStringLiteral("color: red;"));
    if (!ranges)
        return;
    model_->setFilter(*ranges);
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
