/*
 * Checks the host that connects a document view's scroll state, held in doubles, to integer scroll
 * bars. State travels to the bars when the fake view emits scrollStateChanged, and a bar moved by
 * a test comes back as a scroll call that the fake records. The fake emits the signal again from
 * within that call, so the tests also check that the answer does not cause a second call. Several
 * tests put a state in first, then move a bar and compare the recorded values.
 */
#include "app/views/documents/DocumentScrollHost.h"

#include "core/Exception.h"

#include "app/ShellTestApplication.h"

#include <QScrollBar>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// A view whose states the test sets; it records the requests and, like the real views,
// limits the vertical value and reports the change.
class FakeScrollable : public QWidget, public IDocumentScrollable {
    Q_OBJECT

public:
    struct Call {
        double oldValue;
        double newValue;
        double smallChange;
        double largeChange;
    };

    ScrollState vertical() const override { return verticalState; }
    ScrollState horizontal() const override { return horizontalState; }
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override {
        calls.push_back({oldValue, newValue, smallChange, largeChange});
        // The view has the last word on its position: asked for 8 with a limit of 5 it stays at 5,
        // and the signal below reports that value.
        verticalState.value = std::min(newValue, clampTo);
        Q_EMIT scrollStateChanged();
    }
    void scrollHorizontally(double value) override {
        horizontalCalls.push_back(value);
        horizontalState.value = value;
        Q_EMIT scrollStateChanged();
    }
    // Both states are stored before the single signal, so a listener does not see a new vertical
    // state beside an old horizontal one.
    void setStates(const ScrollState& verticalValue, const ScrollState& horizontalValue) {
        verticalState = verticalValue;
        horizontalState = horizontalValue;
        Q_EMIT scrollStateChanged();
    }

    // The values are maximum, value, viewport, small change and large change, in that order.
    ScrollState verticalState{100, 0, 10, 1, 9};
    ScrollState horizontalState{0, 0, 100, 8, 92};
    // Large enough to mean no limit until a test lowers it.
    double clampTo = 1e300;
    std::vector<Call> calls;
    std::vector<double> horizontalCalls;

Q_SIGNALS:
    void scrollStateChanged();
};

class DocumentScrollHostTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so the application exists before the
    // widgets below are created.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    FakeScrollable* view_ = new FakeScrollable;
    DocumentScrollHost host_{view_};
};

// A widget without the IDocumentScrollable interface is refused with the same exception as a null
// pointer.
TEST_F(DocumentScrollHostTest, RefusesAWidgetThatIsNoScrollableView) {
    QWidget plain;
    EXPECT_THROW(DocumentScrollHost{&plain}, ArgumentNullException);
    EXPECT_THROW(DocumentScrollHost{nullptr}, ArgumentNullException);
}

TEST_F(DocumentScrollHostTest, TheHorizontalBarShowsOnlyAboveHalfAPixel) {
    view_->setStates(view_->verticalState, ScrollState{0.4, 0, 100, 8, 92});
    // The host is not shown in these tests, so isVisible() would be false for either bar.
    // isHidden() tells whether the bar itself was hidden.
    EXPECT_TRUE(host_.horizontalBar()->isHidden());
    view_->setStates(view_->verticalState, ScrollState{0.6, 0, 100, 8, 92});
    EXPECT_FALSE(host_.horizontalBar()->isHidden());
    view_->setStates(view_->verticalState, ScrollState{0, 0, 100, 8, 92});
    EXPECT_TRUE(host_.horizontalBar()->isHidden());
    EXPECT_FALSE(host_.verticalBar()->isHidden());
}

// Negative maximum, value and viewport become 0, and a step of 0 becomes 0.000001, so the applied
// steps stay positive.
TEST_F(DocumentScrollHostTest, NegativeStatesPutZeroIntoTheBarAndZeroChangesBecomeTiny) {
    view_->setStates(ScrollState{-5, -3, -1, 0, 0}, ScrollState{-2, -1, -4, 0, 0});
    EXPECT_EQ(host_.verticalBar()->minimum(), 0);
    EXPECT_EQ(host_.verticalBar()->maximum(), 0);
    EXPECT_EQ(host_.verticalBar()->value(), 0);
    const ScrollState applied = host_.appliedVertical();
    EXPECT_EQ(applied.maximum, 0);
    EXPECT_EQ(applied.value, 0);
    EXPECT_EQ(applied.viewport, 0);
    EXPECT_DOUBLE_EQ(applied.smallChange, 0.000001);
    EXPECT_DOUBLE_EQ(applied.largeChange, 0.000001);
    EXPECT_DOUBLE_EQ(host_.appliedHorizontal().smallChange, 0.000001);
    EXPECT_EQ(host_.horizontalBar()->value(), 0);
}

TEST_F(DocumentScrollHostTest, TheMaximumIsSetBeforeTheValue) {
    view_->setStates(ScrollState{10, 5, 10, 1, 9}, view_->horizontalState);
    // A QScrollBar limits its value to its current maximum. If the value were set first, 400 would
    // be cut to the old maximum of 10. The empty call list shows that updates coming from the view
    // are not sent back to it.
    view_->setStates(ScrollState{500, 400, 10, 1, 9}, view_->horizontalState);
    EXPECT_EQ(host_.verticalBar()->value(), 400);
    EXPECT_TRUE(view_->calls.empty());
}

TEST_F(DocumentScrollHostTest, AClampedDragMovesTheBarWithoutASecondCall) {
    view_->clampTo = 5;
    // The bar asks for 8, the view stops at 5 and the bar follows to 5. That correction changes
    // the bar's value too, but must not reach the view as a new request.
    host_.verticalBar()->setValue(8);
    ASSERT_EQ(view_->calls.size(), 1u);
    EXPECT_EQ(view_->calls[0].oldValue, 0);
    EXPECT_EQ(view_->calls[0].newValue, 8);
    EXPECT_EQ(view_->calls[0].smallChange, 1);
    EXPECT_EQ(view_->calls[0].largeChange, 9);
    EXPECT_EQ(host_.verticalBar()->value(), 5);
    EXPECT_EQ(view_->calls.size(), 1u);
}

TEST_F(DocumentScrollHostTest, AHugeMaximumIsScaledAndStepsPassTheViewsOwnChanges) {
    // 8 * 2^30 is 8589934592, more than an int can hold, so the bar runs to BarRange and its
    // positions are scaled.
    const double maximum = 8.0 * double(1LL << 30);
    view_->setStates(ScrollState{maximum, 0, 1000, 7, 900}, view_->horizontalState);
    QScrollBar* bar = host_.verticalBar();
    EXPECT_EQ(bar->maximum(), DocumentScrollHost::BarRange);
    bar->setValue(bar->maximum());
    ASSERT_EQ(view_->calls.size(), 1u);
    EXPECT_EQ(view_->calls[0].newValue, maximum);
    // Steps are calculated in the view's own units and not from the scaled bar position: first 7
    // off the maximum, then a page of 900 more, 907 in all.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    ASSERT_EQ(view_->calls.size(), 2u);
    EXPECT_EQ(view_->calls[1].oldValue, maximum);
    EXPECT_EQ(view_->calls[1].newValue, maximum - 7);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    ASSERT_EQ(view_->calls.size(), 3u);
    EXPECT_EQ(view_->calls[2].oldValue, maximum - 7);
    EXPECT_EQ(view_->calls[2].newValue, maximum - 907);
    bar->setValue(bar->maximum() / 2);
    ASSERT_EQ(view_->calls.size(), 4u);
    // A dragged position is only as exact as the bar, so the tolerance is the share of the maximum
    // that one bar unit covers.
    EXPECT_NEAR(view_->calls[3].newValue, maximum / 2, maximum / DocumentScrollHost::BarRange);
}

TEST_F(DocumentScrollHostTest, StepsAtTheSmallScaleAreTheViewsChangesToo) {
    // A step of 0.5 from 50 must arrive as 50.5, a value that the integer bar cannot hold itself.
    view_->setStates(ScrollState{100, 50, 10, 0.5, 9}, view_->horizontalState);
    host_.verticalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(view_->calls.size(), 1u);
    EXPECT_EQ(view_->calls[0].newValue, 50.5);
    // The bar is already at 0, so this changes nothing and adds no call. The page step after it is
    // the first one recorded: 0 + 92.
    host_.horizontalBar()->setValue(0);
    view_->setStates(view_->verticalState, ScrollState{300, 0, 100, 8, 92});
    host_.horizontalBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(view_->horizontalCalls.size(), 1u);
    EXPECT_EQ(view_->horizontalCalls[0], 92);
}

} // namespace

#include "DocumentScrollHostTest.moc"
