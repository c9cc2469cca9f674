/*
 * Checks TraceModel both as a Qt item model and as the router of measurement points to traces. The
 * helpers build a known data point and live traces. A test fills a fresh model, drives it through
 * the model or through the traces it holds, and reads the outcome from sample counts, signal spies
 * and rendered icons. Rows follow the order of adding and close up on removal, so a row number is
 * only good until an earlier trace goes. Traces come from new and are handed to the model; no test
 * deletes one directly.
 */
#include "support/owningtracemodel.h"
#include "touchstone.h"
#include "tracemodel.h"

#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using C = std::complex<double>;
using P = Trace::LiveParameter;

namespace {

Protocol::Datapoint datapoint(uint64_t f)
{
    // Zeroes the fields not set below. Every S-parameter gets its own magnitude and a negated
    // imaginary part, so a mixed-up parameter or a swapped real and imaginary part shows in a
    // comparison.
    Protocol::Datapoint d{};
    d.real_S11 = 0.11f;
    d.imag_S11 = -0.11f;
    d.real_S12 = 0.12f;
    d.imag_S12 = -0.12f;
    d.real_S21 = 0.21f;
    d.imag_S21 = -0.21f;
    d.real_S22 = 0.22f;
    d.imag_S22 = -0.22f;
    d.frequency = f;
    // Traces are expected to hold one sample after this point, so the number must not end up as a
    // sample index.
    d.pointNum = 7;
    return d;
}

Trace *liveTrace(P param, const QString &name = "T")
{
    auto t = new Trace(name, Qt::red);
    // Overwrite makes a later point at the same frequency replace the stored sample, which the
    // routing test relies on.
    t->fromLivedata(Trace::LivedataType::Overwrite, param);
    return t;
}

QImage render(const QVariant &decoration)
{
    // QIcon has no equality operator, so icons are compared by their pixels at one fixed size. An
    // invalid variant ends up as a null image.
    return decoration.value<QIcon>().pixmap(16, 16).toImage();
}

} // namespace

// Qt Test runs the private slots in the order declared here. Each one builds its own model, so
// none depends on what another left behind.
class TestTraceModel : public QObject
{
    Q_OBJECT

private slots:
    void iconsAreCompiledIn();
    void rowsAndColumns();
    void addVNADataRoutesParameters();
    void addVNADataSkipsTracesNotLive();
    void clearVNAData();
    void removeTrace();
    void toggleVisibility();
    void togglePauseExcitation();
    void excitationFollowsLiveTraces();
    void editsRefreshTheRow();
};

void TestTraceModel::iconsAreCompiledIn()
{
    TraceModel model; // makes sure the library's resources are registered
    for (auto name : {":/icons/visible.svg", ":/icons/invisible.svg", ":/icons/pause.svg", ":/icons/play.svg"}) {
        QVERIFY2(QFile::exists(name), name);
        // Existence only shows that the resource is linked in. The pixmap also shows that Qt can
        // render SVG, which depends on a plugin being available at run time.
        QVERIFY2(!QIcon(name).pixmap(16, 16).isNull(), name);
    }
}

void TestTraceModel::rowsAndColumns()
{
    OwningTraceModel model;
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 3);
    QSignalSpy added(&model, &TraceModel::traceAdded);
    auto live = liveTrace(P::S21, "live");
    live->setColor(Qt::blue);
    model.addTrace(live);
    auto file = new Trace("file", Qt::green);
    Touchstone set(1);
    set.AddDatapoint(Touchstone::Datapoint{1e9, {C(1, 0)}});
    // Index 0 is the only parameter of a one-port set.
    file->fillFromTouchstone(set, 0, "x.s1p");
    model.addTrace(file);
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).value<Trace *>(), file);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.trace(0), live);
    QCOMPARE(model.getTraces(), (std::vector<Trace *>{live, file}));

    // Column 0 carries the visibility icon, column 1 the pause icon and column 2 the name in the
    // trace's colour. A role that a column does not serve gives an invalid variant, as does an
    // invalid index.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString("live"));
    QCOMPARE(model.data(model.index(0, 2), Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
    QCOMPARE(render(model.data(model.index(0, 0), Qt::DecorationRole)), render(QIcon(":/icons/visible.svg")));
    QCOMPARE(render(model.data(model.index(0, 1), Qt::DecorationRole)), render(QIcon(":/icons/play.svg")));
    QVERIFY(!model.data(model.index(1, 1), Qt::DecorationRole).isValid()); // no pause icon for a file trace
    QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(0, 2), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsEditable));

    model.togglePause(0);
    model.toggleVisibility(0);
    QCOMPARE(render(model.data(model.index(0, 0), Qt::DecorationRole)), render(QIcon(":/icons/invisible.svg")));
    QCOMPARE(render(model.data(model.index(0, 1), Qt::DecorationRole)), render(QIcon(":/icons/pause.svg")));
    // Keeps the icon checks meaningful: if both icons rendered alike, for instance as null images,
    // the comparisons above would pass with the wrong icon.
    QVERIFY(render(QIcon(":/icons/pause.svg")) != render(QIcon(":/icons/play.svg")));
}

void TestTraceModel::addVNADataRoutesParameters()
{
    OwningTraceModel model;
    for (P p : {P::S11, P::S12, P::S21, P::S22}) {
        model.addTrace(liveTrace(p));
    }
    // The frequency needs more than float precision: floats near 1e9 are 64 apart, so 1000000123
    // would come back as 1000000128.
    model.addVNAData(datapoint(1000000123));
    // The float suffixes matter. 0.11f widened to double is not 0.11, and complex values are
    // compared exactly. The order matches the order in which the traces were added.
    const C expected[] = {C(0.11f, -0.11f), C(0.12f, -0.12f), C(0.21f, -0.21f), C(0.22f, -0.22f)};
    for (unsigned int i = 0; i < 4; i++) {
        QCOMPARE(model.trace(i)->size(), 1u);
        QCOMPARE(model.trace(i)->sample(0).frequency, 1000000123.0);
        QCOMPARE(model.trace(i)->sample(0).S, expected[i]);
    }
    // a second sweep over the same frequency updates in place
    model.addVNAData(datapoint(1000000123));
    QCOMPARE(model.trace(0)->size(), 1u);
}

void TestTraceModel::addVNADataSkipsTracesNotLive()
{
    OwningTraceModel model;
    auto paused = liveTrace(P::S11);
    paused->pause();
    auto calibration = liveTrace(P::S11);
    // Still a live S11 trace in every other respect, so only the calibration flag can keep the
    // point out.
    calibration->setCalibration(true);
    auto file = new Trace("file", Qt::green);
    Touchstone set(1);
    // The set has no points, so the file trace starts empty and all three traces can be checked
    // against size 0.
    file->fillFromTouchstone(set, 0, "x.s1p");
    for (auto t : {paused, calibration, file}) {
        model.addTrace(t);
    }
    // Size alone would miss a trace that is notified without gaining a sample.
    QSignalSpy changed(file, &Trace::dataChanged);
    model.addVNAData(datapoint(1000));
    for (auto t : {paused, calibration, file}) {
        QCOMPARE(t->size(), 0u);
    }
    QCOMPARE(changed.count(), 0);
}

void TestTraceModel::clearVNAData()
{
    OwningTraceModel model;
    auto live = liveTrace(P::S11);
    auto paused = liveTrace(P::S22);
    auto calibration = liveTrace(P::S11);
    calibration->setCalibration(true);
    auto file = new Trace("file", Qt::green);
    Touchstone set(1);
    set.AddDatapoint(Touchstone::Datapoint{1e9, {C(1, 0)}});
    file->fillFromTouchstone(set, 0, "x.s1p");
    for (auto t : {live, paused, calibration, file}) {
        // 2e9 differs from the file's 1e9, so the file trace ends up with two samples and the
        // others with one.
        t->addData(Trace::Data{2e9, C(1, 1)});
        model.addTrace(t);
    }
    paused->pause();
    model.clearVNAData();
    QCOMPARE(live->size(), 0u);
    // Clearing reaches calibration traces even though addVNAData() passes them over. Paused and
    // file traces keep their samples.
    QCOMPARE(calibration->size(), 0u);
    QCOMPARE(paused->size(), 1u);
    QCOMPARE(file->size(), 2u);
}

void TestTraceModel::removeTrace()
{
    OwningTraceModel model;
    model.addTrace(liveTrace(P::S11, "a"));
    // QPointer turns null when the trace is deleted, which is how the deletion is observed below.
    QPointer<Trace> b = liveTrace(P::S11, "b");
    model.addTrace(b);
    QSignalSpy removed(&model, &TraceModel::traceRemoved);
    QSignalSpy rows(&model, &QAbstractItemModel::rowsRemoved);
    bool deletedInside = false;
    // Runs while the trace announces its deletion. An empty spy at that moment means rowsRemoved
    // has not been emitted yet.
    connect(b.data(), &Trace::deleted, this, [&]() { deletedInside = rows.isEmpty(); });
    // The address is saved now because b is null by the time the signal argument is compared.
    Trace *identity = b;

    model.removeTrace(2);
    // Wraps to the largest unsigned value, which a signed comparison would take for row -1. Rows
    // out of range are ignored without a signal.
    model.removeTrace(unsigned(-1));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 2);

    model.removeTrace(1);
    QVERIFY(b.isNull());
    QVERIFY(deletedInside); // the trace was deleted before the row was gone
    QCOMPARE(removed.count(), 1);
    // the trace is gone: compare the pointer value only, never dereference it
    QCOMPARE(*static_cast<Trace *const *>(removed.at(0).at(0).constData()), identity);
    QCOMPARE(model.rowCount(), 1);
    // Unlike removeTrace(), trace() throws on a row that does not exist.
    QVERIFY_EXCEPTION_THROWN(model.trace(1), std::out_of_range);
    QCOMPARE(model.trace(0)->name(), QString("a"));
}

void TestTraceModel::toggleVisibility()
{
    OwningTraceModel model;
    model.addTrace(liveTrace(P::S11));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.toggleVisibility(0);
    QVERIFY(!model.trace(0)->isVisible());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toModelIndex(), model.index(0, 0));
    changed.clear();
    // With one trace, row 1 is just past the end; both toggles must leave the model untouched and
    // silent.
    model.toggleVisibility(1);
    model.togglePause(1);
    QCOMPARE(changed.count(), 0);
}

void TestTraceModel::togglePauseExcitation()
{
    OwningTraceModel model;
    model.addTrace(liveTrace(P::S11));
    model.addTrace(liveTrace(P::S21));
    // S11 and S21 are both driven from port 1, so port 2 is not needed. Port numbers other than 1
    // and 2 answer false.
    QCOMPARE(model.PortExcitationRequired(1), true);
    QCOMPARE(model.PortExcitationRequired(2), false);
    QCOMPARE(model.PortExcitationRequired(0), false);
    QCOMPARE(model.PortExcitationRequired(3), false);
    QSignalSpy excitation(&model, &TraceModel::requiredExcitation);

    model.togglePause(1); // S11 keeps port 1 excited: no change to report
    QCOMPARE(excitation.count(), 0);
    QVERIFY(model.trace(1)->isPaused());
    model.togglePause(0);
    QCOMPARE(excitation.count(), 1);
    // The signal carries the need for port 1, then port 2. With both traces paused neither port is
    // needed; resuming S21 alone brings port 1 back.
    QCOMPARE(excitation.at(0), (QList<QVariant>{false, false}));
    model.togglePause(1);
    QCOMPARE(excitation.count(), 2);
    QCOMPARE(excitation.at(1), (QList<QVariant>{true, false}));
}

void TestTraceModel::excitationFollowsLiveTraces()
{
    OwningTraceModel model;
    QSignalSpy excitation(&model, &TraceModel::requiredExcitation);
    model.addTrace(liveTrace(P::S11));
    QCOMPARE(excitation.count(), 1);
    QCOMPARE(excitation.last(), (QList<QVariant>{true, false}));

    model.addTrace(liveTrace(P::S21)); // port 1 already excited
    QCOMPARE(excitation.count(), 1);

    model.addTrace(liveTrace(P::S22)); // a new live S22 trace needs port 2
    QCOMPARE(excitation.count(), 2);
    QCOMPARE(excitation.last(), (QList<QVariant>{true, true}));

    // Switching S22 to S21 in place drops the last user of port 2, so the model has to follow
    // changes inside a trace as well as adding and removing.
    model.trace(2)->fromLivedata(Trace::LivedataType::Overwrite, P::S21);
    QCOMPARE(excitation.count(), 3);
    QCOMPARE(excitation.last(), (QList<QVariant>{true, false}));

    model.trace(1)->fromLivedata(Trace::LivedataType::Overwrite, P::S12);
    QCOMPARE(excitation.last(), (QList<QVariant>{true, true}));
    const int before = excitation.count();

    // a file trace needs no port
    Touchstone set(1);
    model.trace(1)->fillFromTouchstone(set, 0, "x.s1p");
    QCOMPARE(excitation.count(), before + 1);
    QCOMPARE(excitation.last(), (QList<QVariant>{true, false}));

    // The higher row goes first, since removing row 0 would shift the others down. Only the file
    // trace remains, so no port is needed.
    model.removeTrace(2);
    model.removeTrace(0);
    QCOMPARE(excitation.last(), (QList<QVariant>{false, false}));
}

void TestTraceModel::editsRefreshTheRow()
{
    OwningTraceModel model;
    model.addTrace(liveTrace(P::S11));
    model.addTrace(liveTrace(P::S11));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.trace(1)->setName("renamed");
    model.trace(1)->setColor(Qt::cyan);
    // One signal per edit. Each must start in row 1 and reach column 2, where name and colour are
    // shown.
    QCOMPARE(changed.count(), 2);
    for (const auto &args : changed) {
        QCOMPARE(args.at(0).toModelIndex().row(), 1);
        QCOMPARE(args.at(1).toModelIndex().column(), 2);
    }
}

// Pixmaps need a GUI application object, which this macro creates and QTEST_GUILESS_MAIN would
// not.
QTEST_MAIN(TestTraceModel)
#include "tst_tracemodel.moc"
