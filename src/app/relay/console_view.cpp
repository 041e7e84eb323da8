/*
 * Builds the console panel around a list whose model keeps a filtered copy of the buffered lines
 * and whose delegate paints them. A new panel registers its list in u.consoleBody and is then
 * filled through rebuildConsoleBody. Typing in the search field and "Clear" take that same path
 * and keep the widgets, while a filter pill goes through refreshConsolePanel, which builds a new
 * panel so the pills show the new choice. Filter and search text live in the ui record and so
 * carry over to the new panel.
 */
#include "app/relay/console_view.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/relay/action_button.h"
#include "app/ui.h"
#include "appcore/console_model.h"
#include "appcore/log_line.h"
#include "appcore/text_kit.h"

namespace tavix::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QColor levelColor(appcore::LogLevel level) {
  switch (level) {
    case appcore::LogLevel::kWarn:
      return colAmber;
    case appcore::LogLevel::kError:
      return colDanger;
    default:
      return colSage;
  }
}

QColor messageColor(appcore::LogLevel level) {
  switch (level) {
    case appcore::LogLevel::kWarn:
      return QColor(205, 180, 136);
    case appcore::LogLevel::kDebug:
      return QColor(140, 155, 176);
    case appcore::LogLevel::kError:
      return QColor(216, 170, 170);
    default:
      return colT2;
  }
}

// The visible lines, or the one "no matching lines" row.
class consoleModel : public QAbstractListModel {
 public:
  // Copies the matching lines, so painting between two rebuilds doesn't depend on the buffer
  // staying unchanged. The model reset makes the view drop its old indexes and lay the rows out
  // again.
  void setLines(const std::vector<appcore::logLine>& all, appcore::LogFilter filter,
                const std::string& search) {
    beginResetModel();
    rows_.clear();
    for (const auto& l : all) {
      if (appcore::consoleLineVisible(l, filter, search)) rows_.push_back(l);
    }
    // Three buffered lines with no match give one placeholder row; an empty buffer gives no rows
    // at all.
    placeholder_ = rows_.empty() && !all.empty();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The list is flat: a valid parent is a row, and rows have no children.
    if (parent.isValid()) return 0;
    return placeholder_ ? 1 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    if (placeholder_) return QStringLiteral("no matching lines");
    return q(rows_[static_cast<size_t>(index.row())].msg);
  }
  // Null for the placeholder row.
  const appcore::logLine* line(int row) const {
    if (placeholder_ || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    // Points into rows_, so it is good until the next setLines.
    return &rows_[static_cast<size_t>(row)];
  }

 private:
  std::vector<appcore::logLine> rows_;
  bool placeholder_ = false;
};

constexpr int kSide = 22;

// Paints one row: time, level and source in padded monospace columns, then the message wrapped
// to the width the view allows.
class consoleDelegate : public QStyledItemDelegate {
 public:
  consoleDelegate(const consoleModel* model, QListView* view)
      : QStyledItemDelegate(view), model_(model), view_(view), font_(kitFont(11, false, true)) {}

  // Has to agree with paint on font and wrapping, or rows would overlap or leave gaps. A message
  // wrapped into three pieces gets 3 * fm.height() + 4, where paint starts 2 below the top and 2
  // remain underneath. The width is left at 0 because the text wraps to the viewport.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const QFontMetrics fm(font_);
    const auto* l = model_->line(index.row());
    if (l == nullptr) return {0, fm.height() + 8};
    // An empty message may wrap to no pieces, yet its time, level and source still need one line.
    const size_t lines = std::max<size_t>(1, wrapped(*l).size());
    return {0, static_cast<int>(lines) * fm.height() + 4};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    p->save();
    p->setFont(font_);
    const QFontMetrics fm(font_);
    const QRect r = option.rect;
    const auto* l = model_->line(index.row());
    if (l == nullptr) {
      p->setPen(colT4);
      p->drawText(QPoint(r.left() + kSide, r.top() + 4 + fm.ascent()),
                  QStringLiteral("no matching lines"));
      p->restore();
      return;
    }
    const int gap = static_cast<int>(*themeSize("padding"));
    // One digit's width serves for all characters because the font is monospaced.
    const int cw = fm.horizontalAdvance(QLatin1Char('0'));
    int x = r.left() + kSide;
    const int base = r.top() + 2 + fm.ascent();
    // Advances by the column's nominal width, not by the drawn text, so messages line up across
    // rows. With cw 7 and gap 4 the message starts 22 + 88 + 46 + 74 = 230 to the right of the
    // row's left edge.
    auto column = [&](const std::string& text, const QColor& c, int chars) {
      p->setPen(c);
      p->drawText(QPoint(x, base), q(text));
      x += chars * cw + gap;
    };
    column(appcore::padRight(l->ts, 12), colT4, 12);
    std::string level = l->lvl;
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const appcore::LogLevel known = appcore::logLevelOf(l->lvl);
    column(appcore::padRight(level, 6), levelColor(known), 6);
    column(appcore::padRight(appcore::trunc(l->src, 9), 10), colT3, 10);
    p->setPen(messageColor(known));
    int y = base;
    // x no longer moves here, so continuation lines hang under the start of the message.
    for (const auto& piece : wrapped(*l)) {
      p->drawText(QPoint(x, y), q(piece));
      y += fm.height();
    }
    p->restore();
  }

 private:
  // Shared by sizeHint and paint so both break the message at the same places. A viewport without
  // width yet passes nullopt instead of 0, leaving the choice of width to consoleWrapWidth.
  std::vector<std::string> wrapped(const appcore::logLine& l) const {
    const int w = view_->viewport()->width();
    return appcore::wrapLines(
        l.msg, appcore::consoleWrapWidth(w > 0 ? std::optional<double>(w) : std::nullopt));
  }

  const consoleModel* model_;
  QListView* view_;
  QFont font_;
};

// The scrolled list of rows (ui::consoleBody): the list scrolls itself.
class consoleList : public QListView {
 public:
  consoleList() {
    setModel(&model_);
    // setItemDelegate takes no ownership; the delegate is freed with the list because its
    // constructor makes the view its parent.
    setItemDelegate(new consoleDelegate(&model_, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Wrapped rows differ in height, so scrolling by whole items would jump unevenly.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);  // rows re-wrap when the width changes
    // Makes the view ask sizeHint row by row instead of applying one height to the whole list.
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 8, 0, 8);
    setObjectName("consoleList");
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colConsole);
    pal.setColor(QPalette::Window, colConsole);
    setPalette(pal);
    setAutoFillBackground(true);
  }
  consoleModel& model() { return model_; }

 private:
  consoleModel model_;
};

QWidget* pill(ui& u, appcore::LogFilter value, std::string_view label) {
  const bool current = u.logFilter == value;
  auto* bg = new fillRect(current ? colSurface2 : colTransparent, 4);
  auto* face = stack({bg, inset(txt(QString::fromUtf8(label.data(), static_cast<int>(label.size())),
                                    current ? colT1 : colT3, 10),
                                3, 3, 7, 7)});
  auto* t = newTappable(face, [&u, value] {
    u.logFilter = value;
    refreshConsolePanel(u);
  });
  const std::string_view name = appcore::logFilterText(value);
  t->setObjectName(QStringLiteral("pill-") +
                   QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  // The current pill gets no hover handler, so leaving it with the pointer can't wipe its
  // highlight.
  if (!current) {
    // Guarded because the background may already be gone when a late hover change arrives.
    t->onPointerOver = [bg = QPointer<fillRect>(bg)](bool over) {
      if (bg) bg->setFill(over ? QColor(255, 255, 255, 18) : colTransparent);
    };
  }
  return t;
}

}  // namespace

QWidget* console(ui& u) {
  QWidget* liveMark = nullptr;
  if (u.relay.live()) {
    liveMark = iconRow(5, {dotWithRing(colGreen, 6), txt("live", colT3, 10.5)});
  }
  QWidget* title = iconRow(10, {eyebrow("Console", colT2), liveMark});

  auto* search = new QLineEdit(q(u.logSearch));
  search->setPlaceholderText(QStringLiteral("Search…"));
  search->setObjectName("consoleSearch");
  // Connected after the constructor has put the saved text in, so restoring a search triggers no
  // rebuild. The lambda holds u by reference, so the ui record must outlive the panel.
  QObject::connect(search, &QLineEdit::textChanged, [&u](const QString& text) {
    u.logSearch = text.toStdString();
    rebuildConsoleBody(u);
  });
  auto* clear = newTappable(txt("Clear", colT3, 11), [&u] {
    // Empties the buffer itself, not just the view; the filter and search text stay as they are.
    u.consoleLog->clear();
    rebuildConsoleBody(u);
  });
  clear->setObjectName("consoleClear");
  auto* controls = new QWidget;
  {
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(*themeSize("padding")));
    // The search field is 170 wide where the pane has the room and gives way down to 100 where
    // it has not (a narrow window at a large scale), so the bar never widens the pane.
    search->setMinimumWidth(qRound(kitPx(100)));
    search->setMaximumWidth(qRound(kitPx(170)));
    search->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(search, 1);
    for (const auto& f : appcore::kConsoleFilters) row->addWidget(pill(u, f.value, f.label));
    row->addWidget(clear);
  }
  QWidget* bar = inset(border(nullptr, nullptr, center(title), controls, spacer()), 9, 9, 16, 16);

  auto* list = new consoleList;
  // Must come before the rebuild, which finds its list through this pointer.
  u.consoleBody = list;
  rebuildConsoleBody(u);

  QWidget* panel = border(bar, nullptr, nullptr, nullptr, list);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, colConsole);
  panel->setPalette(pal);
  panel->setAutoFillBackground(true);
  return panel;
}

void rebuildConsoleBody(ui& u) {
  // consoleList declares no Q_OBJECT, so qobject_cast could not tell it from another QListView.
  auto* list = dynamic_cast<consoleList*>(u.consoleBody.data());
  if (list == nullptr) return;
  list->model().setLines(u.consoleLog->lines(), u.logFilter, u.logSearch);
  list->scrollToBottom();
}

void refreshConsolePanel(ui& u) {
  if (u.consoleHost) u.consoleHost->setChild(console(u));
}

}  // namespace tavix::app
