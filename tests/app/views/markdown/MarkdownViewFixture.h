/*
 * Gives the markdown view tests an offscreen editor, a view attached to it and helpers that turn
 * document positions into elements, points and mouse events. SetUp builds the editor and then the
 * view, and show() loads text, enables formatting, places the caret and builds the visible lines.
 * Helpers take lines from 1 and columns from 0. Element and line pointers they return belong to
 * the text view's lines, so look them up again after a caret move or an edit.
 */
#pragma once

#include "app/ShellTestApplication.h"
#include "support/QtWait.h"

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/markdown/MarkdownElements.h"
#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownPalette.h"
#include "app/views/markdown/MarkdownView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb::test {

// An editor shown offscreen with a formatted markdown view on it; links go to a list.
class MarkdownViewFixture : public ::testing::Test {
protected:
    // Declared as the first member because members are constructed in order: the application
    // exists before the other members and before SetUp creates a widget.
    struct ApplicationFirst {
        ApplicationFirst() { ensureShellTestApplication(); }
    } applicationFirst;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        editor = std::make_unique<TextEditor>();
        // Fixed colours make the view pick its light palette whatever theme the desktop uses,
        // which the tests comparing with MarkdownPalette::light() need.
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        editor->setPalette(light);
        editor->resize(700, 500);
        editor->show();
        view = std::make_unique<MarkdownView>(editor.get(), [this](const QString& target) {
            opened.append(target);
            return true;
        });
        view->setImageDirectory(folder.path());
    }

    // The view was built on a raw pointer to the editor, so it has to go first.
    void TearDown() override {
        view.reset();
        editor.reset();
    }

    // A caretLine of 0 or less leaves the caret where setText put it. The last call builds the
    // lines, so tests can inspect them without waiting for a paint.
    void show(const QString& text, int caretLine = -1) {
        editor->setText(text);
        view->setEnabled(true);
        if (caretLine > 0)
            caretTo(caretLine);
        textView().visibleVisualLines();
    }

    TextView& textView() { return *editor->textView(); }
    TextArea& area() { return *editor->textArea(); }
    TextDocument& document() { return *editor->document(); }
    void caretTo(int line, int column = 0) {
        area().setCaretOffset(document().lineByNumber(line).offset + column);
    }
    // In "**bold**\n\nother", offsetOf(3, 0) is 10: eight characters and two line breaks come
    // before it.
    qsizetype offsetOf(int line, int column) { return document().lineByNumber(line).offset + column; }

    // The element of a built line that stands for the document offset.
    VisualLineElement* elementAt(qsizetype offset) {
        const int number = document().lineByOffset(offset).number;
        VisualLine* line = textView().visualLine(number);
        for (const auto& element : line->elements()) {
            const qsizetype start = line->startOffset() + element->relativeOffset();
            if (start <= offset && offset < start + std::max<qsizetype>(element->documentLength(), 1) &&
                element->documentLength() > 0)
                return element.get();
        }
        return nullptr;
    }
    template <typename T> std::vector<T*> elementsOfType(int lineNumber) {
        std::vector<T*> found;
        for (const auto& element : textView().visualLine(lineNumber)->elements()) {
            if (auto* typed = dynamic_cast<T*>(element.get()))
                found.push_back(typed);
        }
        return found;
    }
    // View point at the middle of the caret box of a document offset.
    QPointF pointAt(qsizetype offset, qreal dx = 2) {
        const QRectF caret = textView().caretRect(offset);
        return textView().toView(QPointF(caret.x() + dx, caret.center().y()));
    }
    // View point at the middle of a drawn element.
    QPointF pointOnElement(int lineNumber, const VisualLineElement* element) {
        VisualLine* line = textView().visualLine(lineNumber);
        const QRectF left = line->caretRect(element->visualColumn());
        const QRectF right = line->caretRect(element->visualColumn() + 1);
        const qreal top = textView().visualTop(*line);
        return textView().toView(QPointF((left.x() + right.x()) / 2, top + left.center().y()));
    }
    void send(QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, point, textView().mapToGlobal(point), button, buttons, modifiers);
        QApplication::sendEvent(&textView(), &event);
    }
    void click(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        send(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton, modifiers);
        // Qt reports the buttons still held after a release, hence NoButton here while the press
        // names the left one.
        send(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    static qreal pixels(const VisualLineElement* element) {
        return MarkdownFonts::pixelSize(element->style().font);
    }

    QTemporaryDir folder;
    std::unique_ptr<TextEditor> editor;
    std::unique_ptr<MarkdownView> view;
    // Targets handed to the link callback, in the order they were opened.
    QStringList opened;
};

} // namespace qb::test
