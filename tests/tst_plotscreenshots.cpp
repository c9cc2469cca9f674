// Renders the plot area as an engineer sees it: a 2x2 tile layout with two
// Smith charts and two Bode plots of a measured band-pass filter, to PNG.
#include "CustomWidgets/tilewidget.h"
#include "Traces/bodeplotaxisdialog.h"
#include "Traces/trace.h"
#include "Traces/tracebodeplot.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "Traces/tracesmithchart.h"
#include "support/owningtracemodel.h"
#include "touchstone.h"

#include <QDir>
#include <QtTest>

class TestPlotScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void tileLayout()
    {
        // All four traces come from this one file, so they share the same frequency points.
        Touchstone filter = Touchstone::fromFile(IXO_TEST_DATA_DIR "/plot_bandpass.s2p");
        QCOMPARE(filter.points(), 4501u);

        OwningTraceModel model;
        struct PlotCase
        {
            const char *name;
            // Row-major over the 2x2 matrix: 0 is S11, 1 is S12, 2 is S21 and 3 is S22.
            unsigned int parameter; // row-major
            QColor color;
            double markerFrequency;
        };
        const PlotCase plotCases[] = {
            {"S11", 0, QColor(255, 255, 0), 2.35e9},
            {"S12", 1, QColor(0, 200, 0), 2.55e9},
            {"S21", 2, QColor(0, 170, 255), 2.45e9},
            {"S22", 3, QColor(255, 80, 160), 2.6e9},
        };
        std::map<QString, Trace *> traces;
        for (const auto &s : plotCases) {
            auto t = new Trace(s.name, s.color);
            t->fillFromTouchstone(filter, s.parameter, "plot_bandpass.s2p");
            model.addTrace(t);
            auto m = new TraceMarker;
            m->assignTrace(t);
            m->setFrequency(s.markerFrequency);
            traces[s.name] = t;
            QCOMPARE(t->size(), 4501u);
        }

        // Declared after the model, so it is destroyed first and the tiles never outlive the
        // traces they show.
        TileWidget root(model);
        // Each split gives a tile two children, so the root has to be split before Child1() and
        // Child2() can be split in turn. The result is four leaves, one for each plot.
        root.splitVertically();
        root.Child1()->splitHorizontally();
        root.Child2()->splitHorizontally();
        auto smith11 = new TraceSmithChart(model);
        auto transmission = new TraceBodePlot(model);
        auto reflection = new TraceBodePlot(model);
        auto smith22 = new TraceSmithChart(model);
        root.Child1()->Child1()->setPlot(smith11);
        root.Child1()->Child2()->setPlot(transmission);
        root.Child2()->Child1()->setPlot(reflection);
        root.Child2()->Child2()->setPlot(smith22);

        smith11->enableTrace(traces["S11"], true);
        smith22->enableTrace(traces["S22"], true);
        transmission->enableTrace(traces["S21"], true); // magnitude and phase
        // Only axis 0, unlike the line above, so S12 adds a magnitude curve but no phase curve.
        transmission->enableTraceAxis(traces["S12"], 0, true);
        // Both ranges are ten times their last argument: 50 is 10 x 5 here, and 10 is 10 x 1 on
        // the VSWR axis. That one starts at 1, the lowest value a VSWR can have.
        reflection->setYAxis(0, TraceBodePlot::Magnitude, false, false, -50, 0, 5);
        reflection->setYAxis(1, TraceBodePlot::VSWR, false, false, 1, 11, 1);
        reflection->enableTraceAxis(traces["S11"], 0, true);
        reflection->enableTraceAxis(traces["S22"], 0, true);
        reflection->enableTraceAxis(traces["S11"], 1, true);
        // Reaches every plot, so S11's range can stand for the other traces only because they were
        // filled from the same file.
        TracePlot::UpdateSpan(traces["S11"]->minFreq(), traces["S11"]->maxFreq());

        root.resize(1280, 760);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Calls replot() directly, since a redraw asked for through the throttle might still be
        // waiting when the picture is taken. The events processed afterwards let pending paints
        // happen.
        for (auto p : TracePlot::getPlots()) {
            p->replot();
        }
        QCoreApplication::processEvents();

        const QString dir = IXO_SCREENSHOT_DIR;
        // Saving an image does not create directories, so the path is made first. formsAsTheyOpen
        // runs later and writes to the same place.
        QDir().mkpath(dir);
        const QImage layout = root.grab().toImage();
        QVERIFY(layout.save(dir + "/plots_tiles.png"));
        const std::pair<TracePlot *, const char *> singles[] = {{smith11, "plots_smith_s11.png"},
                                                                {transmission, "plots_bode_transmission.png"},
                                                                {reflection, "plots_bode_reflection.png"},
                                                                {smith22, "plots_smith_s22.png"}};
        for (const auto &s : singles) {
            QVERIFY(s.first->grab().save(dir + "/" + s.second));
        }

        // Every trace colour is on screen.
        for (const auto &s : plotCases) {
            bool found = false;
            for (int y = 0; y < layout.height() && !found; y += 1) {
                for (int x = 0; x < layout.width() && !found; x++) {
                    found = layout.pixelColor(x, y) == s.color;
                }
            }
            QVERIFY2(found, s.name);
        }
    }

    // The grid is kept between paints; a chart that changed its size draws
    // the same as one made at that size.
    void smithChartAfterResize()
    {
        Touchstone filter = Touchstone::fromFile(IXO_TEST_DATA_DIR "/plot_bandpass.s2p");
        OwningTraceModel model;
        auto t = new Trace("S11", Qt::yellow);
        t->fillFromTouchstone(filter, 0);
        model.addTrace(t);
        TraceSmithChart resized(model), fresh(model);
        resized.enableTrace(t, true);
        fresh.enableTrace(t, true);
        resized.resize(300, 200);
        // This grab paints the chart once at 300 x 200, so a grid for that size exists before the
        // next resize. Without it, both charts would be painted for the first time at 420 x 380
        // and the comparison would prove nothing about the kept grid.
        QVERIFY(!resized.grab().isNull());
        resized.resize(420, 380);
        fresh.resize(420, 380);
        QCOMPARE(resized.grab().toImage(), fresh.grab().toImage());
    }

    // The empty tile with its buttons and the axis dialog, as they open.
    void formsAsTheyOpen()
    {
        OwningTraceModel model;
        TileWidget tile(model);
        tile.resize(465, 350);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QVERIFY(tile.grab().save(QString(IXO_SCREENSHOT_DIR) + "/plots_tile_empty.png"));
        // A second tile, split once, shows two empty children with their buttons.
        TileWidget split(model);
        split.splitVertically();
        split.resize(465, 500);
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        QVERIFY(split.grab().save(QString(IXO_SCREENSHOT_DIR) + "/plots_tile_split.png"));

        TraceBodePlot plot(model);
        auto dialog = new BodeplotAxisDialog(&plot);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->grab().save(QString(IXO_SCREENSHOT_DIR) + "/plots_axis_dialog.png"));
        // Deleted by hand while the plot it was opened for still exists.
        delete dialog;
    }
};

QTEST_MAIN(TestPlotScreenshots)
#include "tst_plotscreenshots.moc"
