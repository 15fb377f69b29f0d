#include "ui/log_layout.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <climits>
#include <unordered_map>

namespace ui {
namespace {

// The advances of single characters, each asked of the font once: the font answers with a
// look-up behind locks, and a long word asks for the same few characters again and again.
class CharacterAdvances {
 public:
  explicit CharacterAdvances(const QFont& font) : metrics_(font) {}
  qreal Of(QChar c) {
    const auto [known, added] = advances_.try_emplace(c.unicode(), 0.0);
    if (added) known->second = metrics_.horizontalAdvance(c);
    return known->second;
  }

 private:
  const QFontMetricsF metrics_;
  std::unordered_map<char16_t, qreal> advances_;
};

// Whether the word that starts at `from` is surely wider than `width`: its characters'
// advances, added up to the first place where the line may break, pass twice the width.
// The scan stops there, so it costs at most about two lines of text. A word that is only
// nearly as wide is left to Qt's own rule, which measures it exactly.
bool StartsWithALongWord(const QString& text, int from, QTextBoundaryFinder& breaks,
                         CharacterAdvances& advances, qreal width) {
  qreal advance = 0;
  for (int at = from; at < text.size(); ++at) {
    if (at > from) {
      breaks.setPosition(at);
      if (breaks.isAtBoundary()) return false;
    }
    if (text.at(at).isSpace()) return false;
    advance += advances.Of(text.at(at));
    if (advance > 2 * width) return true;
  }
  return false;
}

}  // namespace

LogDocumentLayout::LogDocumentLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document) {}

QRectF LogDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
  if (block.isValid() && block.layout()->lineCount() == 0) {
    // Qt's layout declares this const and lays out through a cast as well.
    const_cast<LogDocumentLayout*>(this)->LayOut(block);
  }
  return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void LogDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
  // Qt's layout lays a block that changed alone out again at once, by its own rule. Told
  // that the change reaches into the next block (or past the end), it clears the layouts
  // instead and asks for them again through blockBoundingRect.
  const QTextDocument* doc = document();
  const QTextBlock first = doc->findBlock(from);
  const QTextBlock last = doc->findBlock(qMax(0, from + charsRemoved + charsAdded - 1));
  if (first.isValid() && first == last) {
    const QTextBlock next = first.next();
    const int reach = next.isValid() ? next.position() : doc->characterCount();
    QPlainTextDocumentLayout::documentChanged(from, 0, reach - from + 1);
    return;
  }
  QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

void LogDocumentLayout::LayOut(const QTextBlock& block) {
  // As Qt's plain-text layout does, with one difference: a line whose first word is surely
  // wider than the line is broken anywhere at once, which is where Qt's rule ends up too
  // after measuring the whole word.
  QTextDocument* doc = document();
  const qreal margin = doc->documentMargin();
  const QTextOption option = doc->defaultTextOption();
  QTextOption anywhere = option;
  anywhere.setWrapMode(QTextOption::WrapAnywhere);
  const bool may_break_words = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;
  qreal extra_margin = 0;
  if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) {
    extra_margin = QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
  }
  // The frame is as wide as the text width that the view set; only a single character
  // wider than the whole log makes it wider.
  const qreal text_width = frameBoundingRect(nullptr).width();
  const qreal width = (text_width > 0 ? text_width : qreal(INT_MAX)) - 2 * margin - extra_margin;

  const QString text = block.text();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  CharacterAdvances advances(block.charFormat().font().resolve(doc->defaultFont()));
  QTextLayout* layout = block.layout();
  layout->setTextOption(option);
  layout->beginLayout();
  qreal height = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    if (may_break_words) {
      layout->setTextOption(
          StartsWithALongWord(text, line.textStart(), breaks, advances, width) ? anywhere : option);
    }
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(margin, height));
    height += line.height();
    if (line.leading() < 0) height += qCeil(line.leading());
  }
  layout->endLayout();
  layout->setTextOption(option);

  const int lines_before = doc->lineCount();
  QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
  if (doc->lineCount() != lines_before) emit documentSizeChanged(documentSize());
}

}  // namespace ui
