// Bode plot: axis transformations, gaps at missing values, axes and their
// traces, markers and their picking, the axis dialog.
#include "CustomWidgets/qwtplotpiecewisecurve.h"
#include "CustomWidgets/siunitedit.h"
#include "Traces/bodeplotaxisdialog.h"
#include "Traces/trace.h"
#include "Traces/tracebodeplot.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "support/owningtracemodel.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace std::chrono_literals;

// Drives a TraceBodePlot through its calls, its menu, its axis dialog and its marker slots, then
// reads the outcome back from the Qwt plot inside it or from rendered pixels. Small helpers open
// up protected curve methods, build ramp traces and flatten the menu into strings that can be
// compared. The tests build their own models and plots, but the plot clock and the sweep span are
// static and carry over from one test to the next. The metatype declared here lets an axis type
// travel through a test data column.
Q_DECLARE_METATYPE(TraceBodePlot::YAxisType)

namespace {
// Stands for a missing value: a curve breaks here, whereas it runs on through an infinity.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using Runs = QList<QPair<int, int>>;
using Points = QVector<QPointF>;

// Records how the base class splits a range into runs. drawCurve finds the runs and hands each to
// the virtual drawRun, which is overridden here to note the indices instead of painting.
class RunRecorder : public QwtPlotPiecewiseCurve
{
public:
    // The painter is never begun and the scale maps are empty, which works because the overridden
    // drawRun ignores both. As in Qwt, a `to` of -1 means the last sample.
    Runs runs(int from, int to)
    {
        // Without this a second call would return the runs of the first one as well.
        recorded.clear();
        QPainter painter;
        drawCurve(&painter, Lines, QwtScaleMap(), QwtScaleMap(), QRectF(), from, to);
        return recorded;
    }

protected:
    void drawRun(QPainter *, int, const QwtScaleMap &, const QwtScaleMap &, const QRectF &, int first,
                 int last) const override
    {
        // Both indices are inclusive, so a single sample at index 2 is recorded as {2, 2}.
        recorded.append({first, last});
    }

private:
    // Mutable because drawRun is const in the base class and still has to record.
    mutable Runs recorded;
};

// Makes the protected column reduction callable on bare points, with no plot, scale or painter
// involved.
class ColumnReducer : public QwtPlotPiecewiseCurve
{
public:
    QPolygonF reduce(const QPolygonF &points) const
    {
        QPolygonF reduced;
        reduceToColumns(points, reduced);
        return reduced;
    }
};

// A trace of n samples from 1 GHz in steps of 10 MHz, |S| falling from 0.9.
Trace *rampTrace(const QString &name, bool reflection, int n = 101)
{
    // The caller takes the raw pointer; the tests here pass it straight to a model's addTrace.
    auto t = new Trace(name, Qt::yellow);
    if (!reflection) {
        // A new trace already counts as a reflection, which a VSWR axis accepts, so only the
        // transmission case has to set a parameter.
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
    }
    for (int i = 0; i < n; i++) {
        // Sample 50 is 0.5 at 1.5 GHz and sample 100 is 0.1 at 2 GHz. Keep n at 113 or less: from
        // i = 113 the magnitude would be negative, which std::polar does not allow.
        t->addData({1e9 + i * 1e7, std::polar(0.9 - 0.008 * i, -0.05 * i)});
    }
    return t;
}

// Finds the inner Qwt plot through the Qt object tree, so the tests can inspect scales and items
// directly.
QwtPlot *qwt(TraceBodePlot &p)
{
    return p.findChild<QwtPlot *>();
}

// Counts attached items whether or not they are visible. A count of 0 for a hidden trace's markers
// therefore means they were detached, not just made invisible.
int count(TraceBodePlot &p, int rtti)
{
    return qwt(p)->itemList(rtti).size();
}

QList<QwtPlotCurve *> curvesOn(TraceBodePlot &p, int axis)
{
    QList<QwtPlotCurve *> list;
    for (auto item : qwt(p)->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        // The list was filtered by rtti, which is what makes the static_cast below valid. The
        // order is that of Qwt's item list, so tests with several curves should not rely on which
        // comes first.
        if (item->yAxis() == axis) {
            list << static_cast<QwtPlotCurve *>(item);
        }
    }
    return list;
}

// The menu's entries; the traces of each section sorted by name, since the
// registry's order is that of the trace objects.
QStringList sections(TraceBodePlot &p)
{
    QStringList list;
    // Index of the first trace entry of the section being read; everything before it is finished
    // and must not be sorted again.
    int runStart = 0;
    // Captures by reference, so each call sorts from the current runStart to the current end of
    // the list.
    auto sortRun = [&]() { std::sort(list.begin() + runStart, list.end()); };
    for (auto a : p.findChild<QMenu *>()->actions()) {
        // Checkable entries are the traces. The suffix puts the tick into the string, so \"S21 +\"
        // is enabled and \"S21 -\" is not.
        if (a->isCheckable()) {
            list << a->text() + (a->isChecked() ? " +" : " -");
            continue;
        }
        // Sort before the heading is appended, or the heading would be sorted in among the traces
        // above it.
        sortRun();
        // A separator without text ends a run but leaves no entry; one with text is a section
        // title and is listed.
        if (!a->isSeparator() || !a->text().isEmpty()) {
            list << a->text();
        }
        runStart = list.size();
    }
    // Covers a menu that ends in trace entries, with no heading after them to trigger the sort.
    sortRun();
    return list;
}

QList<double> majorTicks(TraceBodePlot &p)
{
    return qwt(p)->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick);
}
} // namespace

// Qt Test runs initTestCase first and then each slot; a slot named with the suffix _data supplies
// the rows for the slot it is named after.
class TestBodePlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Never throttle redraws away in these tests.
        static auto now = TracePlot::Clock::time_point(1h);
        // Every reading moves the clock on by a second, so no two redraws look close together. The
        // variable is static, so the lambda needs no capture and can go on using it after this
        // slot returns.
        TracePlot::setClock([] { return now += 1s; });
    }

    void axisTransformation_data()
    {
        QTest::addColumn<TraceBodePlot::YAxisType>("type");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");
        // The expected value also selects the check: NaN asks for any NaN, an infinity for an
        // exact match, and a finite number for a match within a tolerance.
        QTest::addColumn<double>("expected");
        using T = TraceBodePlot;
        QTest::newRow("magnitude 0.5") << T::Magnitude << 0.5 << 0.0 << 20 * std::log10(0.5);
        QTest::newRow("magnitude 1j") << T::Magnitude << 0.0 << 1.0 << 0.0;
        // Zero has to give -inf and not NaN, because a curve treats NaN as a gap and would break
        // the line at a perfect null.
        QTest::newRow("magnitude of 0 is -inf") << T::Magnitude << 0.0 << 0.0 << -Inf;
        QTest::newRow("phase j") << T::Phase << 0.0 << 1.0 << 90.0;
        // The negative real axis maps to +180, the upper end of the phase range.
        QTest::newRow("phase -1") << T::Phase << -1.0 << 0.0 << 180.0;
        QTest::newRow("phase -j") << T::Phase << 0.0 << -1.0 << -90.0;
        // (1 + 0.5) / (1 - 0.5) = 3.
        QTest::newRow("vswr 0.5") << T::VSWR << 0.5 << 0.0 << 3.0;
        QTest::newRow("vswr 0") << T::VSWR << 0.0 << 0.0 << 1.0;
        // The denominator 1 - |S| is zero here, and the result is a gap rather than an infinity.
        QTest::newRow("vswr |S| 1") << T::VSWR << 0.0 << -1.0 << NaN;
        // The formula would give 2.2 / -0.2 = -11, which is no standing wave ratio, so the value
        // counts as missing.
        QTest::newRow("vswr |S| above 1") << T::VSWR << 1.2 << 0.0 << NaN;
        // Neither Disabled nor Last has a transformation, so even a valid sample yields NaN.
        QTest::newRow("disabled") << T::Disabled << 0.5 << 0.0 << NaN;
        QTest::newRow("last") << T::Last << 0.5 << 0.0 << NaN;
        QTest::newRow("NaN real") << T::Magnitude << NaN << 0.5 << NaN;
        QTest::newRow("NaN imaginary") << T::Phase << 0.5 << NaN << NaN;
        // An infinite input is treated as missing, unlike a zero: it must not come out as +inf dB.
        QTest::newRow("infinite real") << T::Magnitude << Inf << 0.0 << NaN;
        QTest::newRow("infinite imaginary") << T::Phase << 0.0 << -Inf << NaN;
        QTest::newRow("infinite, vswr") << T::VSWR << -Inf << 0.0 << NaN;
    }
    void axisTransformation()
    {
        QFETCH(TraceBodePlot::YAxisType, type);
        QFETCH(double, re);
        QFETCH(double, im);
        QFETCH(double, expected);
        const double v = AxisTransformation(type, {re, im});
        // NaN is unequal to everything including itself, so it needs its own branch.
        if (std::isnan(expected)) {
            QVERIFY(std::isnan(v));
        } else if (std::isinf(expected)) {
            // Infinities are compared directly, since the difference of two equal infinities is
            // NaN and would fail the tolerance check.
            QCOMPARE(v, expected);
        } else {
            // An absolute tolerance also works for the row that expects 0 dB, where a relative one
            // would shrink to nothing.
            QVERIFY2(std::abs(v - expected) < 1e-12, qPrintable(QString::number(v)));
        }
    }

    void axisTypeNames()
    {
        QCOMPARE(TraceBodePlot::AxisTypeToName(TraceBodePlot::Disabled), QString("Disabled"));
        QCOMPARE(TraceBodePlot::AxisTypeToName(TraceBodePlot::Magnitude), QString("Magnitude"));
        QCOMPARE(TraceBodePlot::AxisTypeToName(TraceBodePlot::Phase), QString("Phase"));
        QCOMPARE(TraceBodePlot::AxisTypeToName(TraceBodePlot::VSWR), QString("VSWR"));
        // Last marks the end of the enumeration and is not a type to show, so it gets the fallback
        // text.
        QCOMPARE(TraceBodePlot::AxisTypeToName(TraceBodePlot::Last), QString("Unknown"));
    }

    void nanRuns_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // Runs are pairs of first and last sample index, both inclusive.
        QTest::addColumn<Runs>("runs");
        QTest::newRow("all valid") << QVector<double>{1, 2, 3, 4} << 0 << -1 << Runs{{0, 3}};
        QTest::newRow("NaN in the middle") << QVector<double>{1, 2, NaN, 4, 5} << 0 << -1 << Runs{{0, 1}, {3, 4}};
        QTest::newRow("NaN at both ends") << QVector<double>{NaN, 2, 3, 4, NaN} << 0 << -1 << Runs{{1, 3}};
        // A valid sample between two gaps still forms a run of its own, so it is not lost from the
        // drawing.
        QTest::newRow("lone valid sample")
            << QVector<double>{1, NaN, 3, NaN, 5, 6} << 0 << -1 << Runs{{0, 0}, {2, 2}, {4, 5}};
        QTest::newRow("all NaN") << QVector<double>{NaN, NaN} << 0 << -1 << Runs{};
        // Infinities stay inside the run; NaN alone splits it.
        QTest::newRow("-inf dB does not split") << QVector<double>{1, -Inf, 3, Inf} << 0 << -1 << Runs{{0, 3}};
        // Indices 1 to 4 are asked for. The gap at 2 leaves {1, 1} and {3, 4}, and the valid
        // samples 0 and 5 outside the range must not extend them.
        QTest::newRow("sub-range") << QVector<double>{1, 2, NaN, 4, 5, 6} << 1 << 4 << Runs{{1, 1}, {3, 4}};
        // With no samples, a `to` of -1 must not turn into a run such as {0, -1}.
        QTest::newRow("empty") << QVector<double>{} << 0 << -1 << Runs{};
    }
    void nanRuns()
    {
        QFETCH(QVector<double>, y);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(Runs, runs);
        QVector<QPointF> samples;
        for (int i = 0; i < y.size(); i++) {
            // The position is just the index; the y value alone decides where runs begin and end.
            samples << QPointF(i, y[i]);
        }
        RunRecorder curve;
        curve.setSamples(samples);
        QCOMPARE(curve.runs(from, to), runs);
        QVERIFY(QwtPlotPiecewiseCurve::isNaN(NaN));
        QVERIFY(!QwtPlotPiecewiseCurve::isNaN(-Inf));
    }

    void infiniteValueRunsToTheCanvasEdge()
    {
        // A zero magnitude in the middle of a trace is -inf dB: the line drops
        // to the bottom edge and comes back, neither vanishing nor breaking.
        QwtPlot plot;
        plot.setCanvasBackground(Qt::black);
        // With both axes hidden the canvas spans the whole width, and the sample at x = 50 falls
        // on its middle column.
        plot.enableAxis(QwtPlot::xBottom, false);
        plot.enableAxis(QwtPlot::yLeft, false);
        plot.setAxisScale(QwtPlot::xBottom, 0, 100);
        // On this scale -5 dB lies a quarter of the way down, so the flat line stays in the upper
        // half and only the drop can light the lower half.
        plot.setAxisScale(QwtPlot::yLeft, -20, 0);
        auto curve = new QwtPlotPiecewiseCurve;
        curve->setPen(QPen(Qt::white, 1));
        QVector<QPointF> samples;
        for (int i = 0; i <= 100; i++) {
            samples << QPointF(i, i == 50 ? -Inf : -5.0);
        }
        curve->setSamples(samples);
        // The plot takes over the curve and deletes it at the end of the test.
        curve->attach(&plot);
        plot.resize(200, 100);
        plot.replot();
        QImage image = plot.canvas()->grab().toImage();
        const int x = image.width() / 2;
        int lit = 0;
        for (int y = image.height() / 2; y < image.height() - 2; y++) {
            // Adds at most one per row. The neighbouring columns are checked too, since rounding
            // may put the drop one pixel to either side of the middle.
            lit += qGray(image.pixel(x, y)) > 128 || qGray(image.pixel(x - 1, y)) > 128 ||
                   qGray(image.pixel(x + 1, y)) > 128;
        }
        // For a canvas 100 pixels high, rows 50 to 97 are scanned, 48 in all, and at least 46 must
        // be lit. The slack covers the ends of the line.
        QVERIFY2(lit >= image.height() / 2 - 4, "the line does not reach the bottom edge");
    }

    // The reduced drawing lights the pixels Qwt's own drawing of every
    // segment lights: noise (many samples a column), a smooth stretch, and
    // a stretch of one sample per column.
    void columnsCoverWhatQwtDraws_data()
    {
        // The canvas is about 400 pixels wide, so the rows give roughly ten, two and half a sample
        // per column.
        QTest::addColumn<int>("samples");
        QTest::newRow("many samples a column") << 4000;
        QTest::newRow("about two a column") << 700;
        QTest::newRow("fewer samples than columns") << 200;
    }
    void columnsCoverWhatQwtDraws()
    {
        QFETCH(int, samples);
        QVector<QPointF> points;
        // The seed is fixed and the points are made once, outside the render function, so both
        // curves draw identical data.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> noise(-1, 1);
        for (int i = 0; i < samples; i++) {
            const double x = 100.0 * i / samples;
            points << QPointF(x, x < 50 ? noise(rng) : std::sin(x / 5) * 0.5 + noise(rng) * 0.02);
        }
        // The curve belongs to the local plot once attached and is deleted with it on return. The
        // image is a separate copy and outlives both.
        auto render = [&](QwtPlotCurve *curve) {
            QwtPlot plot;
            plot.setCanvasBackground(Qt::black);
            plot.enableAxis(QwtPlot::xBottom, false);
            plot.enableAxis(QwtPlot::yLeft, false);
            plot.setAxisScale(QwtPlot::xBottom, 0, 100);
            // The data stays within -1 and 1, so the wider scale keeps extremes clear of the
            // canvas edge, where clipping could hide a difference.
            plot.setAxisScale(QwtPlot::yLeft, -1.2, 1.2);
            curve->setPen(QPen(Qt::white, 0));
            curve->setSamples(points);
            curve->attach(&plot);
            plot.resize(400, 300);
            plot.replot();
            return plot.canvas()->grab().toImage();
        };
        const QImage reduced = render(new QwtPlotPiecewiseCurve);
        const QImage plain = render(new QwtPlotCurve);
        // The comparison below goes pixel by pixel and makes sense only if both images have the
        // same size.
        QCOMPARE(reduced.size(), plain.size());
        // Lit pixels of one drawing with no lit pixel within one pixel in the
        // other: a line drawn a pixel aside is the same line to the eye.
        auto on = [](const QImage &image, int x, int y) {
            // Coordinates outside the image count as dark, which lets the neighbourhood search
            // below run over the borders without its own checks.
            return x >= 0 && y >= 0 && x < image.width() && y < image.height() && qGray(image.pixel(x, y)) > 128;
        };
        // Searches the three by three block around the pixel, including the pixel itself.
        auto near = [&](const QImage &image, int x, int y) {
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    if (on(image, x + dx, y + dy)) {
                        return true;
                    }
                }
            }
            return false;
        };
        int lit = 0, missing = 0, extra = 0;
        for (int y = 0; y < plain.height(); y++) {
            for (int x = 0; x < plain.width(); x++) {
                // These sums add booleans: pixels lit in Qwt's drawing, those without a
                // counterpart in the reduced one, and the reverse.
                lit += on(plain, x, y);
                missing += on(plain, x, y) && !near(reduced, x, y);
                extra += on(reduced, x, y) && !near(plain, x, y);
            }
        }
        // Guards against a hollow pass: two blank images would have nothing missing and nothing
        // extra.
        QVERIFY(lit > 1000);
        // Allows less than half a percent. With 10000 lit pixels, 49 may be missing and 50 fail.
        QVERIFY2(missing * 200 < lit, qPrintable(QString("%1 of %2 pixels missing").arg(missing).arg(lit)));
        QVERIFY2(extra * 200 < lit, qPrintable(QString("%1 pixels extra of %2").arg(extra).arg(lit)));
    }

    void seriesReadsTheTraceInPlace()
    {
        Trace t("S11", Qt::yellow);
        // The series is made while the trace is still empty and is not told about the samples
        // added later; it has to find them itself. The trace must outlive it.
        QwtTraceSeries<TraceBodePlot::Magnitude> series(t);
        QCOMPARE(series.size(), size_t(0));
        // No samples means an invalid rectangle, so the empty series adds nothing to an automatic
        // scale.
        QVERIFY(!series.boundingRect().isValid());
        // Added out of frequency order on purpose: the 1 GHz sample that follows moves this one to
        // index 1, where it reads 20 * log10(0.1) = -20 dB.
        t.addData({2e9, 0.1});
        t.addData({1e9, 0.0}); // -inf dB: not part of the bounds
        t.addData({3e9, 1.0});
        t.addData({4e9, {NaN, 0}});
        // Samples that are infinite or NaN still count here; they are left out of the bounds only.
        QCOMPARE(series.size(), size_t(4));
        QCOMPARE(series.sample(1), QPointF(2e9, -20));
        const QRectF bounds = series.boundingRect();
        // The left edge is 2 GHz and not 1 GHz because the -inf sample is skipped with its
        // frequency. The NaN sample at 4 GHz likewise leaves the right edge at 3 GHz.
        QCOMPARE(bounds.left(), 2e9);
        QCOMPARE(bounds.right(), 3e9);
        // The rectangle's top holds the smallest value and its bottom the largest, since QRectF
        // measures its height from the top upwards in number.
        QCOMPARE(bounds.top(), -20.0);
        QCOMPARE(bounds.bottom(), 0.0);
    }

    // The transformed samples and bounds are kept between redraws: every
    // change of the trace shows at the next read, none is missed.
    void seriesFollowsEveryChange()
    {
        Trace t("S11", Qt::yellow);
        QwtTraceSeries<TraceBodePlot::Phase> series(t);
        // The value j has a phase of 90 degrees and the value 1 below has 0.
        t.addData({1e9, {0, 1}});
        t.addData({2e9, {1, 0}});
        QCOMPARE(series.sample(0), QPointF(1e9, 90));
        // Left, top, width and height: from 1 GHz over 1 GHz, and from 0 over 90 degrees. Reading
        // it here also fills whatever the series keeps, so the changes below meet stored values.
        QCOMPARE(series.boundingRect(), QRectF(1e9, 0, 1e9, 90));
        t.addData({1e9, {0, -1}}); // an update in place
        // The number of samples is unchanged after this update, so a check of the size alone would
        // miss it.
        QCOMPARE(series.sample(0), QPointF(1e9, -90));
        QCOMPARE(series.boundingRect(), QRectF(1e9, -90, 1e9, 90));
        t.addData({1.5e9, {-1, 0}}); // an insertion
        QCOMPARE(series.size(), size_t(3));
        QCOMPARE(series.sample(1), QPointF(1.5e9, 180));
        // The insertion moved the 2 GHz sample from index 1 to index 2.
        QCOMPARE(series.sample(2), QPointF(2e9, 0));
        // From -90 to 180 degrees, hence a height of 270.
        QCOMPARE(series.boundingRect(), QRectF(1e9, -90, 1e9, 270));
        t.clear();
        QCOMPARE(series.size(), size_t(0));
        QVERIFY(!series.boundingRect().isValid());
    }

    void columnReduction_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<Points>("reduced");
        // One point per column leaves nothing to merge, so the points must pass through untouched.
        const Points ownColumns{{0, 5}, {1, 9}, {2, 1}, {3, 4}};
        QTest::newRow("a column each: unchanged") << ownColumns << ownColumns;
        // Of 5, 9, 2 and 6 only the extremes 9 and 2 remain: the vertical stroke between them
        // covers the others.
        QTest::newRow("one column: its span") << Points{{4, 5}, {4, 9}, {4, 2}, {4, 6}} << Points{{4, 9}, {4, 2}};
        // 4 and 4.5 fall into the same pixel column. Without any height one point is enough, and
        // it keeps the x of the first.
        QTest::newRow("flat column: one point") << Points{{4, 5}, {4.5, 5}} << Points{{4, 5}};
        // Leaving the first column at the bottom lets the line end without
        // a jump back: the directions are chosen over all columns.
        QTest::newRow("directions chosen for the shortest joins")
            << Points{{0, 10}, {0, 0}, {1, 5}, {1, 0}, {1, 10}, {2, 10}}
            << Points{{0, 10}, {0, 0}, {1, 0}, {1, 10}, {2, 10}};
        // Column 0 runs from 10 to 1 and column 1 from 0 to 20, so the joins are 1 to 0 and 20 to
        // 21, two pixels in total. Drawing column 1 downwards would need 19 + 21 = 40.
        QTest::newRow("down then up") << Points{{0, 10}, {0, 1}, {1, 0}, {1, 20}, {2, 21}}
                                      << Points{{0, 10}, {0, 1}, {1, 0}, {1, 20}, {2, 21}};
        QTest::newRow("empty") << Points{} << Points{};
    }
    void columnReduction()
    {
        QFETCH(Points, points);
        QFETCH(Points, reduced);
        // The result is converted back to Points so that QCOMPARE gets two values of the same
        // type.
        QCOMPARE(Points(ColumnReducer().reduce(QPolygonF(points))), reduced);
    }

    void defaultsAndEnableOnBothAxes()
    {
        // Declared before the plot and therefore destroyed after it, so the plot never outlives
        // the model it refers to. The other tests keep the same order.
        OwningTraceModel model;
        model.addTrace(rampTrace("S11", true));
        model.addTrace(rampTrace("S21", false));
        TraceBodePlot plot(model);
        QCOMPARE(plot.yAxis(0).type, TraceBodePlot::Magnitude);
        QCOMPARE(plot.yAxis(0).rangeMin, -120.0);
        QCOMPARE(plot.yAxis(1).type, TraceBodePlot::Phase);
        QCOMPARE(plot.yAxis(1).rangeDiv, 30.0);
        QVERIFY(plot.xAxis().autorange);
        QCOMPARE(plot.xAxis().rangeMax, 6e9);
        // The configured range must also have reached the Qwt scale, not just the stored settings.
        QCOMPARE(qwt(plot)->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -120.0);
        QCOMPARE(qwt(plot)->axisScaleDiv(QwtPlot::yRight).upperBound(), 180.0);
        QCOMPARE(sections(plot), QStringList({"Axis setup...", "Primary Traces", "S11 -", "S21 -", "Secondary Traces",
                                              "S11 -", "S21 -", "Close"}));

        Trace *s21 = model.trace(1);
        // Enables the trace on both axes at once, which gives one curve for each.
        plot.enableTrace(s21, true);
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft).size(), 1);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight).size(), 1);
        // One trace can be drawn on both axes in the same colour; the solid primary line and the
        // dashed secondary one tell them apart.
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft)[0]->pen().style(), Qt::SolidLine);
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft)[0]->pen().widthF(), 0.0);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight)[0]->pen().style(), Qt::DashLine);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight)[0]->pen().widthF(), 1.0);
        QCOMPARE(sections(plot), QStringList({"Axis setup...", "Primary Traces", "S11 -", "S21 +", "Secondary Traces",
                                              "S11 -", "S21 +", "Close"}));

        // Hidden: no line; shown again: the line is back.
        s21->setVisible(false);
        // A hidden trace keeps its curve item and merely loses the pen, so the curve can still be
        // looked up. Markers are handled differently and leave the plot.
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft)[0]->pen().style(), Qt::NoPen);
        s21->setVisible(true);
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft)[0]->pen().style(), Qt::SolidLine);

        // Unlike enableTrace, this changes a single axis, so the primary curve must survive.
        plot.enableTraceAxis(s21, 1, false);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight).size(), 0);
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft).size(), 1);
    }

    void axisTypeChanges()
    {
        OwningTraceModel model;
        model.addTrace(rampTrace("S11", true));
        model.addTrace(rampTrace("S21", false));
        TraceBodePlot plot(model);
        Trace *s11 = model.trace(0);
        Trace *s21 = model.trace(1);
        plot.enableTrace(s11, true);
        plot.enableTrace(s21, true);

        // Phase to magnitude keeps the traces and draws them in dB.
        plot.setYAxis(1, TraceBodePlot::Magnitude, false, false, -60, 0, 10);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight).size(), 2);
        // Both ramps start at 0.9, so the check holds whichever curve comes first in the list:
        // about -0.92 dB.
        QCOMPARE(curvesOn(plot, QwtPlot::yRight)[0]->sample(0).y(), 20 * std::log10(0.9));

        // VSWR drops the transmission trace and does not offer it.
        plot.setYAxis(1, TraceBodePlot::VSWR, false, true, 1, 10, 1);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight).size(), 1);
        // The search starts at the secondary heading, so the S21 entry of the primary section
        // cannot affect the result.
        QVERIFY(!sections(plot).mid(sections(plot).indexOf("Secondary Traces")).contains("S21 -"));
        // (1 + 0.9) / (1 - 0.9) = 19, taken from the first sample of the remaining reflection
        // trace.
        QCOMPARE(curvesOn(plot, QwtPlot::yRight)[0]->sample(0).y(), 1.9 / 0.1);
        // The fourth argument asked for an automatic range, so the limits 1 and 10 are stored but
        // do not fix the scale.
        QVERIFY(qwt(plot)->axisAutoScale(QwtPlot::yRight));

        // Disabled: the axis is hidden and loses its traces and its section.
        plot.setYAxis(0, TraceBodePlot::Disabled, false, false, -120, 20, 10);
        QVERIFY(!qwt(plot)->axisEnabled(QwtPlot::yLeft));
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft).size(), 0);
        QVERIFY(!sections(plot).contains("Primary Traces"));
        QVERIFY(sections(plot).contains("Secondary Traces"));

        // log is kept; the scale stays linear.
        plot.setYAxis(0, TraceBodePlot::Magnitude, true, false, -50, 10, 5);
        QVERIFY(plot.yAxis(0).log);
        // A logarithmic scale could not have a lower bound of -50, so this also shows that the
        // flag leaves the scale linear.
        QCOMPARE(qwt(plot)->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -50.0);
    }

    void removedTraceLeavesEveryAxis()
    {
        OwningTraceModel model;
        model.addTrace(rampTrace("S11", true));
        TraceBodePlot plot(model);
        plot.setYAxis(1, TraceBodePlot::VSWR, false, true, 1, 10, 1);
        Trace *t = model.trace(0);
        plot.enableTrace(t, true);
        // The same trace once on each axis, magnitude and VSWR.
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotCurve), 2);
        // Now a transmission trace: VSWR no longer supports it, yet it is on
        // that axis. Disabling or deleting must still take it off.
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        // Removal must go by what is on the axis and not by what the axis would accept now;
        // otherwise the VSWR curve would stay behind.
        plot.enableTrace(t, false);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotCurve), 0);

        // Turned back into a reflection so that the VSWR axis takes it again; the next change of
        // parameter recreates the mismatch before the trace is removed.
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S11);
        plot.enableTrace(t, true);
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        model.removeTrace(0);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotCurve), 0);
        plot.resize(400, 300);
        plot.replot(); // nothing reads the deleted trace
        // Grabbing renders the whole widget, so a curve left behind would be drawn at this point.
        QVERIFY(!plot.grab().isNull());
    }

    void xAxis_data()
    {
        QTest::addColumn<bool>("autorange");
        QTest::addColumn<double>("fmin");
        QTest::addColumn<double>("fmax");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<bool>("followsSweep");
        // The next double after 1e9, the smallest span that is still greater than zero.
        const double oneUlpAbove = std::nextafter(1e9, 2e9);
        QTest::newRow("sweep 1 MHz to 6 GHz") << true << 1e6 << 6e9 << 1e6 << 6e9 << true;
        QTest::newRow("zero span uses the fixed range") << true << 1e9 << 1e9 << 0.0 << 6e9 << false;
        QTest::newRow("negative span uses the fixed range") << true << 2e9 << 1e9 << 0.0 << 6e9 << false;
        // Any ordered comparison with NaN is false, so a check for maximum <= minimum alone would
        // let this span through.
        QTest::newRow("NaN span uses the fixed range") << true << NaN << 1e9 << 0.0 << 6e9 << false;
        QTest::newRow("infinite span uses the fixed range") << true << 0.0 << Inf << 0.0 << 6e9 << false;
        // A tenth of this span is too small to change 1e9 when added to it. A loop that adds the
        // step until it reaches the end would not finish, so the tick count has to be bounded some
        // other way.
        QTest::newRow("step vanishing against the start") << true << 1e9 << oneUlpAbove << 1e9 << oneUlpAbove << true;
        QTest::newRow("automatic off") << false << 1e6 << 6e9 << 0.0 << 6e9 << false;
    }
    void xAxis()
    {
        QFETCH(bool, autorange);
        QFETCH(double, fmin);
        QFETCH(double, fmax);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(bool, followsSweep);
        OwningTraceModel model;
        TraceBodePlot plot(model);
        plot.setXAxis(autorange, 0, 6e9, 6e8);
        // The span is static and reaches the plot without naming it. Each row sets it again, so a
        // value left by an earlier row does not matter.
        TracePlot::UpdateSpan(fmin, fmax);
        const QwtScaleDiv div = qwt(plot)->axisScaleDiv(QwtPlot::xBottom);
        QCOMPARE(div.lowerBound(), lower);
        QCOMPARE(div.upperBound(), upper);
        const QList<double> major = majorTicks(plot);
        if (followsSweep) {
            // Ten divisions give eleven ticks; ten are accepted as well, for the span that doubles
            // can hardly divide.
            QVERIFY(major.size() <= 11);
            QVERIFY(major.size() >= 10);
            QVERIFY(div.ticks(QwtScaleDiv::MinorTick).isEmpty());
            QVERIFY(div.ticks(QwtScaleDiv::MediumTick).isEmpty());
        } else {
            QCOMPARE(major.first(), 0.0);
            QCOMPARE(major.at(1), 6e8); // the fixed step
        }
        // Comparing with a QString compares the text; two plain char pointers would be compared by
        // address.
        if (QTest::currentDataTag() == QString("sweep 1 MHz to 6 GHz")) {
            QCOMPARE(major.size(), 11);
            for (int i = 0; i < major.size(); i++) {
                // The step is (6e9 - 1e6) / 10 = 599.9 MHz, so the ticks lie at 1 MHz, 600.9 MHz
                // and so on up to 6 GHz.
                QVERIFY(std::abs(major[i] - (1e6 + i * 599.9e6)) < 1e-3);
            }
        }
    }

    void markersFollowThePrimaryAxis()
    {
        OwningTraceModel model;
        model.addTrace(rampTrace("S11", true));
        Trace *t = model.trace(0);
        // Assigned before the plot exists, so the plot has to find it when the trace is enabled.
        // The later marker covers the other way, through a notification.
        auto early = new TraceMarker;
        early->assignTrace(t);
        early->setFrequency(1.5e9);
        TraceBodePlot plot(model);
        plot.enableTraceAxis(t, 1, true);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 0); // secondary only: no markers
        plot.enableTraceAxis(t, 0, true);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 1);
        auto marker = static_cast<QwtPlotMarker *>(qwt(plot)->itemList(QwtPlotItem::Rtti_PlotMarker)[0]);
        // The ramp has a sample at exactly 1.5 GHz with magnitude 0.5, so the marker sits at about
        // -6 dB.
        QCOMPARE(marker->value(), QPointF(1.5e9, AxisTransformation(TraceBodePlot::Magnitude, early->getData())));

        auto late = new TraceMarker;
        late->assignTrace(t);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 2);
        t->setVisible(false);
        // Hiding the trace takes its markers off the plot, and showing it must bring both back.
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 0);
        t->setVisible(true);
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 2);
        // Deleting the marker itself must remove its plot item, with no call to the plot.
        delete late;
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 1);

        // A marker without a value (trace emptied) is not drawn.
        t->clear();
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 0);
        // The new sample lies at the marker's own frequency, so the marker has a value again and
        // reappears by itself.
        t->addData({1.5e9, 0.5});
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 1);

        plot.enableTraceAxis(t, 0, false);
        // The trace is still on the secondary axis here, which is not enough to keep its marker.
        QCOMPARE(count(plot, QwtPlotItem::Rtti_PlotMarker), 0);
    }

    void pickAndDrag_data()
    {
        QTest::addColumn<int>("offset"); // pixels left of the marker
        QTest::addColumn<bool>("grabbed");
        // These two rows fix the limit: a distance of exactly 20 pixels still grabs.
        QTest::newRow("20 pixels grabs") << 20 << true;
        QTest::newRow("21 pixels misses") << 21 << false;
        QTest::newRow("on the marker") << 0 << true;
    }
    void pickAndDrag()
    {
        QFETCH(int, offset);
        QFETCH(bool, grabbed);
        OwningTraceModel model;
        model.addTrace(rampTrace("S11", true));
        Trace *t = model.trace(0);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(1.5e9);
        TraceBodePlot plot(model);
        plot.enableTrace(t, true);
        plot.resize(640, 400);
        plot.show();
        // Only a window that has been laid out has its final canvas size, and the pixel distances
        // below depend on it.
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.replot();

        const QwtScaleMap xMap = qwt(plot)->canvasMap(QwtPlot::xBottom);
        const QwtScaleMap yMap = qwt(plot)->canvasMap(QwtPlot::yLeft);
        // Rounded to whole pixels before the offset is taken, so the distance is 20 or 21 pixels
        // and not a fraction to either side of the limit.
        const double px = std::lround(xMap.transform(1.5e9)) - offset;
        const double py = std::lround(yMap.transform(AxisTransformation(TraceBodePlot::Magnitude, m->getData())));
        // The slot expects plot coordinates, so the pixel position is converted back to a
        // frequency and a level.
        const QPointF click(xMap.invTransform(px), yMap.invTransform(py));

        // A first click on the marker itself, so that a miss must clear it.
        QMetaObject::invokeMethod(&plot, "markerPicked", Q_ARG(QPointF, QPointF(1.5e9, yMap.invTransform(py))));
        // The slot is called by name at run time. A changed name or argument type still compiles,
        // and invokeMethod then just returns false.
        QMetaObject::invokeMethod(&plot, "markerPicked", Q_ARG(QPointF, click));
        QMetaObject::invokeMethod(&plot, "markerDragged", Q_ARG(QPointF, QPointF(1.8e9, -3)));
        // On a miss the second click must have dropped the marker picked first, so the drag moves
        // nothing.
        QCOMPARE(m->getFrequency(), grabbed ? 1.8e9 : 1.5e9);
        if (grabbed) {
            // Dragged beyond the trace: the marker stops at its last sample.
            QMetaObject::invokeMethod(&plot, "markerDragged", Q_ARG(QPointF, QPointF(5e9, -3)));
            // The ramp ends at 2 GHz, so a drag to 5 GHz stops there.
            QCOMPARE(m->getFrequency(), t->maxFreq());
        }
    }

    void draggedMarkerDeleted()
    {
        OwningTraceModel model;
        model.addTrace(rampTrace("A", true));
        model.addTrace(rampTrace("B", true));
        TraceBodePlot plot(model);
        plot.resize(640, 400);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        for (int i = 0; i < 2; i++) {
            plot.enableTrace(model.trace(i), true);
            auto m = new TraceMarker;
            m->assignTrace(model.trace(i));
            // 1.2 GHz and 1.7 GHz, far enough apart that a pick on one marker cannot catch the
            // other.
            m->setFrequency(1.2e9 + i * 5e8);
        }
        plot.replot();
        // Clicks exactly on the marker, on the primary axis's magnitude scale, so the distance is
        // zero.
        auto pick = [&](TraceMarker *m) {
            QMetaObject::invokeMethod(
                &plot, "markerPicked",
                Q_ARG(QPointF, QPointF(m->getFrequency(), AxisTransformation(TraceBodePlot::Magnitude, m->getData()))));
        };
        // The marker goes while the button is held.
        auto a = *model.trace(0)->getMarkers().begin();
        pick(a);
        delete a;
        // There is nothing to compare after this drag: the test is that the plot no longer touches
        // the deleted marker.
        QMetaObject::invokeMethod(&plot, "markerDragged", Q_ARG(QPointF, QPointF(1.3e9, 0)));
        // Its trace goes while the button is held.
        auto b = *model.trace(1)->getMarkers().begin();
        pick(b);
        // Removing the trace must also make the plot forget the marker held on it.
        model.removeTrace(1);
        QMetaObject::invokeMethod(&plot, "markerDragged", Q_ARG(QPointF, QPointF(1.3e9, 0)));
        // The trace leaves the primary axis while its marker is held.
        auto c = new TraceMarker;
        c->assignTrace(model.trace(0));
        c->setFrequency(1.4e9);
        pick(c);
        plot.enableTraceAxis(model.trace(0), 0, false);
        QMetaObject::invokeMethod(&plot, "markerDragged", Q_ARG(QPointF, QPointF(1.6e9, 0)));
        // The marker still exists this time, so its unchanged frequency shows that the drag was
        // ignored.
        QCOMPARE(c->getFrequency(), 1.4e9);
    }

    void axisDialogOpensFromThePlot()
    {
        OwningTraceModel model;
        TraceBodePlot plot(model);
        plot.setYAxis(1, TraceBodePlot::Disabled, false, true, -180, 180, 30);
        // The QPointer turns null when the dialog is destroyed, which the later tests use to see
        // that it is gone.
        QPointer<BodeplotAxisDialog> dialog = new BodeplotAxisDialog(&plot);
        QCOMPARE(dialog->windowTitle(), QString("Axis Setup"));
        QVERIFY(dialog->isModal());
        // Widgets are found by object name, so renaming one in the dialog makes findChild return
        // null here.
        auto y1type = dialog->findChild<QComboBox *>("Y1type");
        auto y1max = dialog->findChild<SIUnitEdit *>("Y1max");
        auto y1auto = dialog->findChild<QCheckBox *>("Y1auto");
        auto y1log = dialog->findChild<QRadioButton *>("Y1log");
        // The entries of the type box stand in the order of the axis types, so an index equals the
        // enumeration value; 1 is Magnitude.
        QCOMPARE(y1type->currentIndex(), 1);
        QVERIFY(dialog->findChild<QRadioButton *>("Y1linear")->isChecked());
        QCOMPARE(y1max->value(), 20.0);
        // The edit shows its value as placeholder text; the text proper holds just what is being
        // typed.
        QCOMPARE(y1max->placeholderText(), QString("20.00 db"));
        QVERIFY(y1max->isEnabled());

        // Secondary Disabled: everything but the type is off, without unit.
        QCOMPARE(dialog->findChild<QComboBox *>("Y2type")->currentIndex(), 0);
        for (auto name : {"Y2linear", "Y2log", "Y2auto", "Y2max", "Y2min", "Y2divs"}) {
            QVERIFY2(!dialog->findChild<QWidget *>(name)->isEnabled(), name);
        }
        QCOMPARE(dialog->findChild<SIUnitEdit *>("Y2max")->placeholderText(), QString("180.0 "));

        // X: automatic, the fixed range shown but disabled.
        QVERIFY(dialog->findChild<QCheckBox *>("Xauto")->isChecked());
        QCOMPARE(dialog->findChild<SIUnitEdit *>("Xmax")->placeholderText(), QString("6.000GHz"));
        QCOMPARE(dialog->findChild<SIUnitEdit *>("Xdivs")->placeholderText(), QString("600.0MHz"));
        QVERIFY(!dialog->findChild<SIUnitEdit *>("Xmin")->isEnabled());

        // Disabled greys out, Magnitude restores with "db".
        y1type->setCurrentIndex(0);
        QVERIFY(!y1log->isEnabled());
        QVERIFY(!y1auto->isEnabled());
        QVERIFY(!y1max->isEnabled());
        QVERIFY(!y1max->placeholderText().contains("db"));
        // Ticked while the type is Disabled, so that choosing Phase next must respect the tick and
        // not simply enable every field.
        y1auto->setChecked(true);
        y1type->setCurrentIndex(2);
        QVERIFY(y1log->isEnabled());
        QVERIFY(!y1max->isEnabled()); // Auto ticked
        QVERIFY(y1max->placeholderText().endsWith("°"));
        y1auto->setChecked(false);
        QVERIFY(y1max->isEnabled());
        y1type->setCurrentIndex(1);
        QVERIFY(y1max->placeholderText().endsWith("db"));

        // Frequencies take prefixes, Y values plain numbers only.
        auto xmax = dialog->findChild<SIUnitEdit *>("Xmax");
        dialog->findChild<QCheckBox *>("Xauto")->setChecked(false);
        QVERIFY(xmax->isEnabled());
        QTest::keyClicks(xmax, "2.4");
        // The prefix key ends the entry: typing 2.4 and then G sets 2.4e9 without Return.
        QTest::keyClick(xmax, Qt::Key_G, Qt::ShiftModifier);
        QCOMPARE(xmax->value(), 2.4e9);
        QTest::keyClicks(y1max, "15");
        QTest::keyClick(y1max, Qt::Key_K);
        // The Y fields accept no prefixes, so the K is dropped and the typed text stays as it was
        // until Return takes it over.
        QCOMPARE(y1max->text(), QString("15"));
        QTest::keyClick(y1max, Qt::Key_Return);
        QCOMPARE(y1max->value(), 15.0);
        delete dialog;
    }

    void doubleClickOnTheCanvas()
    {
        OwningTraceModel model;
        TraceBodePlot plot(model);
        plot.resize(400, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QSignalSpy spy(&plot, &TracePlot::doubleClicked);
        // The click goes to the canvas, a child widget that receives the mouse events, and must
        // still come out as the plot's own signal.
        QWidget *canvas = qwt(plot)->canvas();
        QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
        QCOMPARE(spy.count(), 1);
    }

    void axisDialogOkAppliesAndCancelKeeps()
    {
        OwningTraceModel model;
        model.addTrace(rampTrace("S21", false));
        TraceBodePlot plot(model);
        plot.enableTrace(model.trace(0), true);

        QPointer<BodeplotAxisDialog> dialog = new BodeplotAxisDialog(&plot);
        dialog->show();
        // Index 3 is VSWR, which the enabled transmission trace cannot be shown on.
        dialog->findChild<QComboBox *>("Y2type")->setCurrentIndex(3);
        dialog->findChild<QCheckBox *>("Xauto")->setChecked(false);
        dialog->findChild<SIUnitEdit *>("Xmax")->setValue(2.4e9);
        dialog->findChild<SIUnitEdit *>("Xmin")->setValue(5e9); // unchecked: above the maximum
        dialog->findChild<SIUnitEdit *>("Xdivs")->setValue(0);
        dialog->findChild<QRadioButton *>("Y1log")->setChecked(true);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(plot.yAxis(1).type, TraceBodePlot::VSWR);
        QCOMPARE(curvesOn(plot, QwtPlot::yRight).size(), 0); // transmission dropped
        QVERIFY(plot.yAxis(0).log);
        QVERIFY(!plot.xAxis().autorange);
        QCOMPARE(plot.xAxis().rangeMin, 5e9);
        QCOMPARE(plot.xAxis().rangeMax, 2.4e9);
        // A step of zero is stored as entered, just like the reversed limits.
        QCOMPARE(plot.xAxis().rangeDiv, 0.0);
        // Objects released with deleteLater go when this event is delivered. No event loop runs
        // here, so it is sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog.isNull()); // released once closed

        // A new dialog has to load its state from the plot, including what the first one applied.
        dialog = new BodeplotAxisDialog(&plot);
        QVERIFY(dialog->findChild<QRadioButton *>("Y1log")->isChecked()); // shown again
        dialog->show();
        dialog->findChild<QComboBox *>("Y1type")->setCurrentIndex(0);
        dialog->findChild<QCheckBox *>("Xauto")->setChecked(true);
        dialog->findChild<SIUnitEdit *>("Y1max")->setValue(99);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(plot.yAxis(0).type, TraceBodePlot::Magnitude);
        QCOMPARE(plot.yAxis(0).rangeMax, 20.0);
        // Still off from the first dialog: the tick set just before Cancel must not have reached
        // the plot.
        QVERIFY(!plot.xAxis().autorange);
        // Disabling the primary axis would have removed this curve, so its presence shows that the
        // type change was never applied, not even for a moment.
        QCOMPARE(curvesOn(plot, QwtPlot::yLeft).size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog.isNull());
    }

    void newPlotLabelsReadable_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A quarter tile of 1280 x 720, split once more; a quarter of 1280 x 800; wide.
        QTest::newRow("240 x 160") << 240 << 160;
        QTest::newRow("480 x 300") << 480 << 300;
        QTest::newRow("1600 x 900") << 1600 << 900;
    }
    // A plot added after the sweep was set shows that sweep at once, and no
    // two labels of an axis touch, however small the tile.
    void newPlotLabelsReadable()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        OwningTraceModel model;
        // Set before the plot is constructed, so the plot must read the current span itself
        // instead of waiting for the next update.
        TracePlot::UpdateSpan(1e6, 6e9);
        TraceBodePlot plot(model);
        plot.resize(width, height);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        const QwtScaleDiv div = qwt(plot)->axisScaleDiv(QwtPlot::xBottom);
        QCOMPARE(div.lowerBound(), 1e6);
        QCOMPARE(div.upperBound(), 6e9);
        const QImage image = plot.grab().toImage();
        // The directory comes from a build definition and has to exist, because a failed save
        // fails the test.
        QVERIFY(image.save(QString(IXO_SCREENSHOT_DIR) + QString("/bodeplot_new_%1x%2.png").arg(width).arg(height)));
        for (int axis : {int(QwtPlot::xBottom), int(QwtPlot::yLeft), int(QwtPlot::yRight)}) {
            // The cast gives null if an axis still has Qwt's standard scale draw, which does not
            // thin its labels.
            auto draw = dynamic_cast<const ThinnedScaleDraw *>(qwt(plot)->axisScaleDraw(axis));
            QVERIFY(draw);
            const QFont font = qwt(plot)->axisWidget(axis)->font();
            const bool horizontal = axis == QwtPlot::xBottom;
            QList<QPair<double, double>> shown;
            const QList<double> ticks = qwt(plot)->axisScaleDiv(axis).ticks(QwtScaleDiv::MajorTick);
            for (double t : ticks) {
                // Thinned labels are not painted, so they cannot overlap anything.
                if (!draw->labelShown(t)) {
                    continue;
                }
                // The pixel position of the tick along the axis. The label is taken as centred on
                // it, and its width matters on the horizontal axis, its height on the vertical
                // ones.
                const double at = draw->scaleMap().transform(t);
                const QSizeF size = draw->labelSize(font, t);
                const double half = (horizontal ? size.width() : size.height()) / 2;
                shown.append({at - half, at + half});
            }
            // With one label or none the loop below would check nothing and pass.
            QVERIFY2(shown.size() >= 2, qPrintable(QString("axis %1: %2 labels").arg(axis).arg(shown.size())));
            // Pixel positions fall as values rise on a vertical axis, so the labels are sorted
            // before neighbours are compared.
            std::sort(shown.begin(), shown.end());
            for (int i = 1; i < shown.size(); i++) {
                QVERIFY2(shown[i - 1].second < shown[i].first,
                         qPrintable(QString("axis %1 at %2 x %3: labels %4 and %5 overlap")
                                        .arg(axis)
                                        .arg(width)
                                        .arg(height)
                                        .arg(i - 1)
                                        .arg(i)));
            }
            // Where they fit, every tick is labelled.
            if (width >= 1600) {
                QCOMPARE(shown.size(), ticks.size());
            }
        }
    }

    void vswrAfterMagnitude_data()
    {
        QTest::addColumn<double>("reflection");
        // Every sample then has a VSWR of exactly 1, so the automatic range starts from data
        // without any height.
        QTest::newRow("matched") << 0.0;
        QTest::newRow("nearly matched") << 0.01;
        QTest::newRow("mismatched") << 0.5;
    }
    // Switching an axis from dB to VSWR starts from VSWR's own range, and its
    // automatic range never reaches below 1.
    void vswrAfterMagnitude()
    {
        QFETCH(double, reflection);
        OwningTraceModel model;
        auto t = new Trace("S11", Qt::yellow);
        for (int i = 0; i < 11; i++) {
            // The magnitude grows by one percent a sample and ends at 1.1 times the given
            // reflection.
            t->addData({1e9 + i * 1e8, std::polar(reflection * (1 + 0.01 * i), 0.1 * i)});
        }
        model.addTrace(t);
        TraceBodePlot plot(model);
        plot.enableTrace(t, true);
        plot.resize(480, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));

        QPointer<BodeplotAxisDialog> dialog = new BodeplotAxisDialog(&plot);
        auto y1type = dialog->findChild<QComboBox *>("Y1type");
        auto y1min = dialog->findChild<SIUnitEdit *>("Y1min");
        auto y1max = dialog->findChild<SIUnitEdit *>("Y1max");
        auto y1divs = dialog->findChild<SIUnitEdit *>("Y1divs");
        QCOMPARE(y1min->value(), -120.0);
        // As the user picks it, from Magnitude two entries down.
        y1type->setFocus();
        // Two steps down pass through Phase on the way, so the fields must end with the range of
        // VSWR and not one left over from the type between.
        QTest::keyClick(y1type, Qt::Key_Down);
        QTest::keyClick(y1type, Qt::Key_Down);
        QCOMPARE(y1type->currentIndex(), int(TraceBodePlot::VSWR));
        QCOMPARE(y1min->value(), 1.0);
        QCOMPARE(y1max->value(), 10.0);
        QCOMPARE(y1divs->value(), 1.0);
        // Back to the axis's own type: its own range again.
        QTest::keyClick(y1type, Qt::Key_Up);
        QTest::keyClick(y1type, Qt::Key_Up);
        // The plot has not changed yet, so its own stored range comes back instead of a general
        // default.
        QCOMPARE(y1min->value(), -120.0);
        QCOMPARE(y1max->value(), 20.0);
        QTest::keyClick(y1type, Qt::Key_Down);
        QTest::keyClick(y1type, Qt::Key_Down);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // Keeps processing events until the dialog has been destroyed, or fails after a timeout.
        QTRY_VERIFY(!dialog);
        QCOMPARE(plot.yAxis(0).type, TraceBodePlot::VSWR);
        QCOMPARE(plot.yAxis(0).rangeMin, 1.0);
        QCOMPARE(plot.yAxis(0).rangeMax, 10.0);

        // The same type and limits as before, now with the automatic range switched on.
        plot.setYAxis(0, TraceBodePlot::VSWR, false, true, 1, 10, 1);
        qwt(plot)->replot();
        const QwtScaleDiv div = qwt(plot)->axisScaleDiv(QwtPlot::yLeft);
        QVERIFY2(div.lowerBound() >= 1.0, qPrintable(QString::number(div.lowerBound())));
        // The largest VSWR belongs to the last sample. For a reflection of 0.5 it is 1.55 / 0.45,
        // about 3.44, and the scale must reach that far.
        const double vswr = (1 + reflection * 1.1) / (1 - reflection * 1.1);
        QVERIFY(div.upperBound() >= vswr);
        for (double tick : div.ticks(QwtScaleDiv::MajorTick)) {
            // Ticks are checked as well as the bounds, since a tick below 1 would label a value
            // that cannot occur.
            QVERIFY(tick >= 1.0);
        }
        QVERIFY(plot.grab().save(QString(IXO_SCREENSHOT_DIR) + "/bodeplot_vswr_" +
                                 QString(QTest::currentDataTag()).replace(' ', '_') + ".png"));
        // Another type again: the plain engine, free to go below 1.
        plot.setYAxis(0, TraceBodePlot::Magnitude, false, true, -120, 20, 10);
        // The VSWR engine must have been replaced along with the type, because levels in dB are
        // mostly negative here.
        QVERIFY(!dynamic_cast<VswrScaleEngine *>(qwt(plot)->axisScaleEngine(QwtPlot::yLeft)));
    }
};

// Supplies main with an application object for the widgets. The class is defined in a source file,
// so its moc output has to be included after it.
QTEST_MAIN(TestBodePlot)
#include "tst_bodeplot.moc"
