/*
 * Presents a QLineEdit to assistive tools as editable text and keeps no copy of it: queries read
 * the live box, and changes are made on it. A client first obtains the text or editing interface
 * through interface_cast, then works by offset, counted in QString's UTF-16 units. The before, at
 * and after queries share pieceAt, which finds the piece around an offset, and differ in which
 * neighbour they then ask for. Deletion and insertion by offset are both special cases of
 * replaceText.
 */
#include "AccessibleLabelBox.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

AccessibleLabelBox::AccessibleLabelBox(QLineEdit* box)
    : QAccessibleWidget(box, QAccessible::EditableText) {}

// The static cast holds because the constructor accepts nothing but a QLineEdit.
QLineEdit* AccessibleLabelBox::box() const {
    return static_cast<QLineEdit*>(widget());
}

// The caller gets a bare void pointer, so each cast must select the right base first: with several
// bases, their subobjects lie at different addresses, and returning plain this would hand out the
// wrong one.
void* AccessibleLabelBox::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State AccessibleLabelBox::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !box()->isReadOnly();
    state.readOnly = box()->isReadOnly();
    state.selectableText = true;
    return state;
}

QString AccessibleLabelBox::text(QAccessible::Text kind) const {
    return kind == QAccessible::Value ? box()->text() : QAccessibleWidget::text(kind);
}

void AccessibleLabelBox::setText(QAccessible::Text kind, const QString& text) {
    if (kind == QAccessible::Value)
        box()->setText(text);
    else
        QAccessibleWidget::setText(kind, text);
}

// Both offsets are zeroed first, so an unknown index or an empty selection still leaves them
// defined. The end offset is the one just past the last selected character.
void AccessibleLabelBox::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !box()->hasSelectedText())
        return;
    *startOffset = box()->selectionStart();
    *endOffset = box()->selectionEnd();
}

int AccessibleLabelBox::selectionCount() const {
    return box()->hasSelectedText() ? 1 : 0;
}

void AccessibleLabelBox::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void AccessibleLabelBox::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        box()->deselect();
}

// A line edit has a single selection, so only index 0 is accepted. The ends may come in reverse: 5
// to 2 gives length -3, which selects characters 2 to 4 and leaves the cursor at 2.
void AccessibleLabelBox::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0)
        return;
    const int n = characterCount();
    startOffset = std::clamp(startOffset, 0, n);
    endOffset = std::clamp(endOffset, 0, n);
    box()->setSelection(startOffset, endOffset - startOffset);
}

int AccessibleLabelBox::cursorPosition() const {
    return box()->cursorPosition();
}

void AccessibleLabelBox::setCursorPosition(int position) {
    box()->setCursorPosition(std::clamp(position, 0, characterCount()));
}

QString AccessibleLabelBox::text(int startOffset, int endOffset) const {
    const int n = characterCount();
    if (endOffset < 0 || endOffset > n)
        endOffset = n; // -1: to the end, as AT-SPI asks
    // The end is settled first because it is the upper bound here. In a text of 5, (3, -1) becomes
    // 3 to 5, while (4, 2) becomes 2 to 2 and yields an empty string.
    startOffset = std::clamp(startOffset, 0, endOffset);
    return box()->text().mid(startOffset, endOffset - startOffset);
}

namespace {

// The box holds one line: a line, a paragraph or no boundary at all is the
// whole of it, at any offset within it or at its end.
bool wholeLine(QAccessible::TextBoundaryType type) {
    return type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary ||
           type == QAccessible::NoBoundary;
}

// The piece of text (a character, a word or the run of spaces after it, a
// sentence) around offset, which lies within the text. Qt's default for
// these loops for a long time on some texts and offsets, so the boundaries
// are found here, each piece once.
std::pair<int, int> pieceAt(const QString& text, int offset, QAccessible::TextBoundaryType type) {
    if (wholeLine(type))
        return {0, int(text.size())};
    const auto kind = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                          : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, text);
    // Both searches must begin at offset, and toPreviousBoundary moves the finder, hence the
    // second setPosition below. In "ab cd" the word boundaries are 0, 2, 3 and 5, so offset 4
    // gives 3 to 5 and offset 2, itself a boundary, gives the space, 2 to 3.
    finder.setPosition(offset);
    const int start = finder.isAtBoundary() ? offset : int(finder.toPreviousBoundary());
    finder.setPosition(offset);
    const int end = int(finder.toNextBoundary());
    // The finder returns -1 when it finds no boundary; the text's own ends stand in for it.
    return {std::max(start, 0), end < 0 ? int(text.size()) : end};
}

QString piece(const QString& text, std::pair<int, int> range, int* startOffset, int* endOffset) {
    *startOffset = range.first;
    *endOffset = range.second;
    return text.mid(range.first, range.second - range.first);
}

QString nothing(int at, int* startOffset, int* endOffset) {
    *startOffset = *endOffset = at;
    return QString();
}

} // namespace

QString AccessibleLabelBox::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                         int* startOffset, int* endOffset) const {
    const QString text = box()->text();
    const int n = int(text.size());
    // Tested before the range check below, since a whole-line query is also valid at the very end,
    // and in an empty box, where offset and length are both 0.
    if (wholeLine(type) && offset >= 0 && offset <= n)
        return piece(text, {0, n}, startOffset, endOffset);
    if (offset < 0 || offset >= n) // nothing stands at or past the end
        return nothing(std::clamp(offset, 0, n), startOffset, endOffset);
    return piece(text, pieceAt(text, offset, type), startOffset, endOffset);
}

QString AccessibleLabelBox::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                             int* startOffset, int* endOffset) const {
    const QString text = box()->text();
    const int n = int(text.size());
    if (wholeLine(type) || offset <= 0 || offset > n) // no line before the only one
        return nothing(std::clamp(offset, 0, n), startOffset, endOffset);
    // At the end of the text there is no piece to step back from, so the last piece itself is the
    // one before. Elsewhere the piece around offset is skipped: in "ab cd", word offset 4 starts
    // at 3, and the piece around 2 is the space.
    const int start = offset == n ? n : pieceAt(text, offset, type).first;
    if (start == 0)
        return nothing(0, startOffset, endOffset);
    return piece(text, pieceAt(text, start - 1, type), startOffset, endOffset);
}

QString AccessibleLabelBox::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                            int* startOffset, int* endOffset) const {
    const QString text = box()->text();
    const int n = int(text.size());
    if (wholeLine(type) || offset < 0 || offset >= n) // nothing after the last
        return nothing(n, startOffset, endOffset);
    // The end of one piece is the start of the next, so looking up that offset gives the following
    // piece: in "ab cd", word offset 0 ends at 2 and the answer is the space, 2 to 3.
    const int end = pieceAt(text, offset, type).second;
    if (end >= n)
        return nothing(n, startOffset, endOffset);
    return piece(text, pieceAt(text, end, type), startOffset, endOffset);
}

int AccessibleLabelBox::characterCount() const {
    return int(box()->text().size());
}

QRect AccessibleLabelBox::characterRect(int offset) const {
    const QString text = box()->text();
    if (offset < 0 || offset >= text.size())
        return QRect();
    // Measured from the cursor, which QLineEdit places with its scrolling.
    const QFontMetrics metrics(box()->font());
    const QRect cursor = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int cursorAt = box()->cursorPosition();
    const int from = std::min(cursorAt, offset);
    // Width of the text between cursor and character, whichever comes first. With the cursor at 5
    // and offset 2, characters 2 to 4 are measured and subtracted; with the two swapped, the same
    // width is added.
    const int span = metrics.horizontalAdvance(text.mid(from, std::max(cursorAt, offset) - from));
    const int x = cursor.center().x() + (offset < cursorAt ? -span : span);
    const QRect local(x, cursor.top(), metrics.horizontalAdvance(text.at(offset)), cursor.height());
    return QRect(box()->mapToGlobal(local.topLeft()), local.size());
}

// Takes screen coordinates and returns -1 outside the box. The result is a cursor position, so a
// point beyond the last character gives the character count.
int AccessibleLabelBox::offsetAtPoint(const QPoint& point) const {
    const QPoint local = box()->mapFromGlobal(point);
    return box()->rect().contains(local) ? box()->cursorPositionAt(local) : -1;
}

// The box scrolls to keep its cursor visible, so moving the cursor brings the start into view.
// This also moves the user's own cursor and drops the selection.
void AccessibleLabelBox::scrollToSubstring(int startIndex, int) {
    setCursorPosition(startIndex);
}

QString AccessibleLabelBox::attributes(int offset, int* startOffset, int* endOffset) const {
    // No character has attributes of its own: one run spans the whole text.
    *startOffset = 0;
    *endOffset = characterCount();
    // The end offset itself is accepted, as a client may ask at the cursor after the last
    // character. Anything outside gets an empty run at 0.
    if (offset < 0 || offset > *endOffset)
        *startOffset = *endOffset = 0;
    return QString();
}

void AccessibleLabelBox::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void AccessibleLabelBox::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void AccessibleLabelBox::replaceText(int startOffset, int endOffset, const QString& text) {
    const int n = characterCount();
    startOffset = std::clamp(startOffset, 0, n);
    endOffset = std::clamp(endOffset, startOffset, n);
    // Through the box's own editing, so its validator keeps the label one line.
    box()->setSelection(startOffset, endOffset - startOffset);
    // Replaces the selection just made. With equal offsets nothing is selected and setSelection
    // has merely placed the cursor, so this inserts there; with empty text it only deletes.
    box()->insert(text);
}
