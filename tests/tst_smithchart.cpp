// Smith chart: geometry, what is drawn, grabbing and dragging markers.
#include "Traces/trace.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "Traces/tracesmithchart.h"
#include "support/owningtracemodel.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// The NaN and infinite samples in this file stand for values that a trace holds but that have no
// place in the plane.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// Pure red. isTraceColor() has its limits set for this colour, so a test that draws in another one
// has to use footprint() with that colour instead.
const QColor TraceColor(255, 0, 0);

// sendEvent() delivers at once, so the chart has handled the press when this returns. Neither
// helper sends a release: a grabbed marker stays held until a later press.
void press(QWidget &w, QPoint pos)
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// As in Qt's own move events, the button that caused the event is NoButton and the held left
// button shows only in the set of pressed buttons.
void drag(QWidget &w, QPoint pos)
{
    QMouseEvent e(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Paints the chart once and returns what it painted.
QImage paint(TraceSmithChart &chart, int w, int h)
{
    // The mapping between plot and pixels comes from painting, so a test calls this before
    // plotToPixel() and again after a change of size. grab() also renders a widget that was never
    // shown. Tests look up image pixels at widget coordinates, which agree at a device pixel ratio
    // of 1.
    chart.resize(w, h);
    return chart.grab().toImage();
}

// A red pixel blended half with black has about 127 in red and still counts. In a grey or white
// pixel the channels are equal, so the three limits can't hold together.
bool isTraceColor(QRgb c)
{
    return qRed(c) > 120 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Samples on the line Re S = 0.5, Im S from -0.8 to 0.8 in steps of 0.2.
Trace *verticalTrace(TraceModel &model)
{
    // Sample i lies at 1 GHz + i * 100 MHz: i = 0 is 1.0 GHz at Im S = -0.8, i = 4 is 1.4 GHz at
    // 0, i = 8 is 1.8 GHz at +0.8. Tests use this to turn a point in the plane into the frequency
    // they expect.
    auto t = new Trace("S11", TraceColor);
    for (int i = 0; i < 9; i++) {
        t->addData({1e9 + i * 1e8, {0.5, -0.8 + 0.2 * i}});
    }
    model.addTrace(t);
    return t;
}

// Bounding box of the pixels of a colour.
QRect footprint(const QImage &img, const QColor &color)
{
    // The box starts null, and uniting a null rectangle with another gives the other, so the first
    // match sets it. Without a match it stays null: isValid() is false and it equals QRect().
    QRect box;
    for (int y = 0; y < img.height(); y++) {
        for (int x = 0; x < img.width(); x++) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40 &&
                std::abs(c.blue() - color.blue()) < 40) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}
// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // An event filter sees the widget's events before the widget does, so paints are counted
    // without deriving from the chart.
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            paints++;
        }
        // False passes the event on. True would swallow the paint and leave the chart undrawn.
        return false;
    }
};

// At namespace scope, so that the lambda given to setClock() can read it without a capture. The
// test moves time by adding to it.
TracePlot::Clock::time_point fakeNow;
} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot once for each row
// of its _data slot. The tests declare the model before the chart, so the chart is destroyed first
// and can still reach its model while it goes.
class TestSmithChart : public QObject
{
    Q_OBJECT
private slots:
    void geometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");
        QTest::addColumn<QPoint>("pixel");
        // The circle's radius is 0.9 of half the shorter side. 500 x 500 gives 225: +1 is at 250 +
        // 225 = 475, and +j at 250 - 225 = 25 because pixel rows count downwards. 640 x 400 gives
        // 180: -1 is at 320 - 180 = 140 and -j at 200 + 180 = 380.
        QTest::newRow("500 square, +1") << QSize(500, 500) << 1.0 << 0.0 << QPoint(475, 250);
        QTest::newRow("500 square, +j") << QSize(500, 500) << 0.0 << 1.0 << QPoint(250, 25);
        QTest::newRow("500 square, centre") << QSize(500, 500) << 0.0 << 0.0 << QPoint(250, 250);
        QTest::newRow("640 x 400, -1") << QSize(640, 400) << -1.0 << 0.0 << QPoint(140, 200);
        QTest::newRow("640 x 400, -j") << QSize(640, 400) << 0.0 << -1.0 << QPoint(320, 380);
        QTest::newRow("odd size, centre") << QSize(301, 201) << 0.0 << 0.0 << QPoint(150, 100);
    }
    void geometry()
    {
        QFETCH(QSize, size);
        QFETCH(double, re);
        QFETCH(double, im);
        QFETCH(QPoint, pixel);
        OwningTraceModel model;
        TraceSmithChart chart(model);
        QVERIFY(!chart.mappingValid());
        paint(chart, size.width(), size.height());
        QVERIFY(chart.mappingValid());
        QCOMPARE(chart.plotToPixel({re, im}), pixel);
        // On the 500 square a pixel is 1/225 = 0.0044 wide, so the way back need not hit the value
        // exactly. The limit of 0.01 leaves room for that rounding.
        const std::complex<double> back = chart.pixelToPlot(pixel);
        QVERIFY(std::abs(back - std::complex<double>(re, im)) < 0.01);
    }

    void chartIsCentred()
    {
        OwningTraceModel model;
        TraceSmithChart chart(model);
        // With a radius of 225 the circle meets the axes at (475, 250), (25, 250) and (250, 25).
        // The point (490, 250) is 15 px beyond it and has to be background.
        const QImage img = paint(chart, 500, 500);
        // Unit circle: white at the points +1, -1, +j; black outside it.
        QCOMPARE(img.pixelColor(474, 250).lightness() > 100, true);
        QCOMPARE(img.pixelColor(25, 250).lightness() > 100, true);
        QCOMPARE(img.pixelColor(250, 25).lightness() > 100, true);
        QCOMPARE(img.pixelColor(10, 10), QColor(Qt::black));
        QCOMPARE(img.pixelColor(490, 250), QColor(Qt::black));
    }

    void onlyReflectionTracesAreRegistered()
    {
        OwningTraceModel model;
        auto s21 = new Trace("S21", TraceColor);
        // The live parameter makes this a transmission trace. The S11 trace added further down has
        // no such call and counts as a reflection trace.
        s21->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        s21->addData({1e9, 0.5});
        s21->addData({2e9, {0.5, 0.5}});
        model.addTrace(s21);
        TraceSmithChart chart(model);
        chart.enableTrace(s21, true); // refused in effect: never listed, never drawn
        QStringList names;
        for (auto a : chart.findChild<QMenu *>()->actions()) {
            names << a->text();
        }
        QVERIFY(!names.contains("S21"));
        QVERIFY(!footprint(paint(chart, 300, 300), TraceColor).isValid());
        // Added after the chart was built: the entry has to appear through the model's notice,
        // without a new chart.
        model.addTrace(new Trace("S11", TraceColor));
        names.clear();
        for (auto a : chart.findChild<QMenu *>()->actions()) {
            names << a->text();
        }
        QCOMPARE(names, QStringList({"Traces", "S11", "", "Close"}));
    }

    // A trace edited from S11 to S21 goes as a deleted trace does.
    void editedOutOfReflectionIsRemoved()
    {
        OwningTraceModel model;
        auto t = new Trace("S11", TraceColor);
        t->addData({1e9, 0.5});
        t->addData({2e9, {0.5, 0.5}});
        model.addTrace(t);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        QVERIFY(footprint(paint(chart, 300, 300), TraceColor).isValid());
        // The trace keeps the name S11, so the chart must go by the live parameter. Menu entry and
        // line both have to go without a call to enableTrace().
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        QStringList names;
        for (auto a : chart.findChild<QMenu *>()->actions()) {
            names << a->text();
        }
        QCOMPARE(names, QStringList({"Traces", "", "Close"}));
        QVERIFY(!footprint(paint(chart, 300, 300), TraceColor).isValid());
    }

    void traceStopsAtItsFirstMissingValue_data()
    {
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");
        QTest::newRow("NaN real") << NaN << 0.0;
        QTest::newRow("NaN imaginary") << 0.5 << NaN;
        QTest::newRow("infinite real") << Inf << 0.0;
        QTest::newRow("infinite imaginary") << 0.5 << -Inf;
    }
    void traceStopsAtItsFirstMissingValue()
    {
        QFETCH(double, re);
        QFETCH(double, im);
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        // The frequency is that of i = 4, so this value takes the place of 0.5 + 0j and leaves
        // four finite samples on either side.
        t->addData({1e9 + 4 * 1e8, {re, im}}); // the fifth sample
        auto m = new TraceMarker;
        m->assignTrace(t);
        // 1.7 GHz is i = 7, at Im S = -0.8 + 1.4 = 0.6.
        m->setFrequency(1e9 + 7e8); // beyond the gap: still drawn
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        // The first pixel tested, Im S = -0.5, is halfway between -0.6 and -0.4. The second, 0.3,
        // is halfway between 0.2 and 0.4: both ends of that segment are finite, so only stopping
        // at the gap keeps it undrawn.
        const QImage img = paint(chart, 500, 500);
        // Segment from the second to the third sample is drawn...
        const QPoint drawn = chart.plotToPixel({0.5, -0.5});
        QVERIFY(isTraceColor(img.pixel(drawn)));
        // ...the one from the sixth to the seventh is not.
        const QPoint missing = chart.plotToPixel({0.5, 0.3});
        QVERIFY(!isTraceColor(img.pixel(missing)));
        // The marker at 0.5 + 0.6j: symbol just above its point.
        const QPoint marker = chart.plotToPixel({0.5, 0.6});
        // The line ended at the gap, so red at this place can come only from the symbol, which
        // stands on its tip and is about 15 px high.
        QVERIFY(isTraceColor(img.pixel(marker + QPoint(0, -12))));
    }

    void hiddenOrUnshownDrawNothing()
    {
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        TraceSmithChart chart(model);
        // plotToPixel() needs a paint first, hence the paint inside the lambda. The later paints
        // keep the size of 500 x 500, so p stays right.
        const QPoint p = [&] {
            paint(chart, 500, 500);
            return chart.plotToPixel({0.5, -0.5});
        }();
        QVERIFY(!isTraceColor(paint(chart, 500, 500).pixel(p))); // registered, not shown
        chart.enableTrace(t, true);
        QVERIFY(isTraceColor(paint(chart, 500, 500).pixel(p)));
        // The chart's own tick is still set here. A trace is drawn only when it is ticked and
        // visible.
        t->setVisible(false);
        QVERIFY(!isTraceColor(paint(chart, 500, 500).pixel(p)));
    }

    void markerSymbolsKeepTheirSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(120, 120);
        QTest::newRow("medium") << QSize(500, 400);
        QTest::newRow("large") << QSize(1600, 1200);
    }
    void markerSymbolsKeepTheirSize()
    {
        QFETCH(QSize, size);
        const QColor green(0, 255, 0);
        OwningTraceModel model;
        auto t = new Trace("S11", green); // one sample: no line, only the marker
        t->addData({1e9, {0.2, 0.1}});
        model.addTrace(t);
        auto m = new TraceMarker;
        // No frequency is set: the trace's single sample is the one place the marker can take.
        m->assignTrace(t);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        const QImage img = paint(chart, size.width(), size.height());
        const QRect box = footprint(img, green);
        // The same limits serve a chart of 120 px and one of 1600 x 1200: the symbol is sized in
        // pixels and does not grow with the circle.
        QVERIFY2(box.width() >= 14 && box.width() <= 16, qPrintable(QString::number(box.width())));
        QVERIFY2(box.height() >= 13 && box.height() <= 16, qPrintable(QString::number(box.height())));
        // The tip sits on the point.
        const QPoint p = chart.plotToPixel({0.2, 0.1});
        QVERIFY(std::abs(box.center().x() - p.x()) <= 1);
        QVERIFY(std::abs(box.bottom() - p.y()) <= 2);
    }

    void emptyTraceDrawsNoMarker()
    {
        const QColor green(0, 255, 0);
        OwningTraceModel model;
        auto t = new Trace("S11", green);
        model.addTrace(t);
        auto m = new TraceMarker;
        // The marker has a trace but no sample to give it a position, so any green pixel would be
        // a symbol drawn at a made-up place.
        m->assignTrace(t);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        QVERIFY(!footprint(paint(chart, 300, 300), green).isValid());
    }

    void tooSmallDrawsNothingAndIgnoresTheMouse()
    {
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(1e9);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        // Before the first paint nothing is known about the mapping.
        press(chart, QPoint(0, 0));
        drag(chart, QPoint(0, 0));
        QCOMPARE(m->getFrequency(), 1e9);

        // One pixel leaves no room for a circle. The paint still fills the background, but it
        // marks the mapping as invalid.
        const QImage tiny = paint(chart, 1, 1);
        QVERIFY(!chart.mappingValid());
        QCOMPARE(tiny.pixelColor(0, 0), QColor(Qt::black));

        paint(chart, 500, 500);
        // A grab needs a valid mapping, so the marker is picked up at 500 x 500. The tiny paint
        // then takes the mapping away, and the drag has to be ignored although a marker is held.
        press(chart, chart.plotToPixel(m->getData()));
        paint(chart, 1, 1); // shrinks while the marker is held
        drag(chart, QPoint(0, 0));
        QCOMPARE(m->getFrequency(), 1e9);
    }

    void grabbing_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("grabbed");
        // The reach is 20 px in a straight line, the limit included: 12 * 12 + 16 * 16 = 400 = 20
        // * 20 is a hit, 15 * 15 + 14 * 14 = 421 is a miss.
        QTest::newRow("on the point") << QPoint(0, 0) << true;
        QTest::newRow("20 px left") << QPoint(-20, 0) << true;
        QTest::newRow("21 px left") << QPoint(-21, 0) << false;
        QTest::newRow("12,16 diagonal (20)") << QPoint(12, 16) << true;
        QTest::newRow("15,14 diagonal (above 20)") << QPoint(15, 14) << false;
    }
    void grabbing()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, grabbed);
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(1.4e9); // 0.5 + 0j
        TraceSmithChart chart(model);
        // The trace is not ticked in this chart. Its marker can be grabbed all the same.
        paint(chart, 500, 500);
        // A first press on the marker: a miss must clear that selection.
        press(chart, chart.plotToPixel(m->getData()));
        press(chart, chart.plotToPixel(m->getData()) + offset);
        // A held marker goes to the last sample, at 1.8 GHz. After a miss nothing is held and the
        // drag changes nothing.
        drag(chart, chart.plotToPixel({0.5, 0.8}));
        QCOMPARE(m->getFrequency(), grabbed ? 1.8e9 : 1.4e9);
    }

    void hiddenMarkersCanBeGrabbed()
    {
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(1.4e9);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        t->setVisible(false);
        paint(chart, 500, 500);
        // The offset is about 7 px, well inside the reach.
        press(chart, chart.plotToPixel(m->getData()) + QPoint(5, 5));
        drag(chart, chart.plotToPixel({0.5, -0.8}));
        QCOMPARE(m->getFrequency(), 1e9);
    }

    void dragPicksTheClosestSampleInThePlane()
    {
        OwningTraceModel model;
        auto t = new Trace("S11", TraceColor);
        t->addData({1e9, 0.0});
        t->addData({2e9, 0.9});
        t->addData({3e9, 0.1});
        // Its real part equals that of the 3 GHz sample, so a distance that left out the imaginary
        // part would tie with the right answer.
        t->addData({4e9, {0.1, NaN}}); // never a candidate
        model.addTrace(t);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(2e9);
        TraceSmithChart chart(model);
        paint(chart, 500, 500);
        press(chart, chart.plotToPixel(m->getData()));
        // The distances are 0.13 to the 1 GHz sample, 0.77 to 2 GHz and 0.03 to 3 GHz, which wins.
        drag(chart, chart.plotToPixel(0.13)); // between 0 (1 GHz) and 0.9 in frequency
        QCOMPARE(m->getFrequency(), 3e9);
    }

    void heldMarkerDeleted()
    {
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        QPointer<TraceMarker> m = new TraceMarker;
        m->assignTrace(t);
        TraceSmithChart chart(model);
        chart.enableTrace(t, true);
        paint(chart, 500, 500);
        press(chart, chart.plotToPixel(m->getData()));
        // The chart was holding this marker, so the next drag must find it gone and not follow the
        // old pointer. The QPointer turns null by itself.
        delete m.data();
        drag(chart, QPoint(250, 250));

        m = new TraceMarker;
        m->assignTrace(t);
        press(chart, chart.plotToPixel(m->getData()));
        model.removeTrace(0); // the trace goes, its marker with it
        QVERIFY(m.isNull());
        drag(chart, QPoint(250, 250));
        // One more paint after both deletions: it must not use anything of the removed trace or
        // marker.
        QVERIFY(!chart.grab().isNull());
    }

    void leavingTraceRedrawnWhileSweepsStream_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("unticked") << false;
        QTest::newRow("deleted") << true;
    }
    void leavingTraceRedrawnWhileSweepsStream()
    {
        QFETCH(bool, deleted);
        fakeNow = TracePlot::Clock::time_point(std::chrono::hours(1));
        // setClock() is static: the fake time counts for other plots too, until nullptr takes it
        // away at the end.
        TracePlot::setClock([] { return fakeNow; });
        OwningTraceModel model;
        Trace *t = verticalTrace(model);
        auto marker = new TraceMarker;
        marker->assignTrace(t);
        marker->setFrequency(1.4e9);
        TraceSmithChart chart(model);
        chart.resize(500, 500);
        chart.show();
        // Paint events for update requests reach a widget only once its window is shown.
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.enableTrace(t, true);
        PaintCounter counter(&chart);

        // A sweep point redraws; the next request comes 40 ms later, inside the interval.
        fakeNow += std::chrono::seconds(1);
        // The new point lies between the first two samples on the same line. The fake clock has
        // just moved on by a second, so this redraw is not held back.
        t->addData({1.05e9, {0.5, -0.7}});
        QTRY_VERIFY(counter.paints > 0);
        // Lets paints that are already queued arrive, so that the count after the reset belongs to
        // the change below.
        QTest::qWait(20);
        counter.paints = 0;
        // From here the fake clock stands still and no sample follows: the chart itself has to
        // carry out the postponed redraw.
        fakeNow += std::chrono::milliseconds(40);
        if (deleted) {
            model.removeTrace(0);
        } else {
            chart.enableTrace(t, false);
        }
        // Drawn again at the end of the interval, without trace and marker.
        QTRY_VERIFY(counter.paints > 0);
        const QImage img = chart.grab().toImage();
        QCOMPARE(footprint(img, TraceColor), QRect());
        TracePlot::setClock(nullptr);
    }
};

// Creates the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(TestSmithChart)
#include "tst_smithchart.moc"
