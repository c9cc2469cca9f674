/*
 * Checks how a marker follows the trace it sits on, and how the table model numbers, shows, edits
 * and removes markers. The marker tests put a TraceMarker directly on a Trace and then add
 * samples, clear, recolour or delete the trace, watching signals and the marker's value. The model
 * tests build an owning trace model first and a TraceMarkerModel on top of it, and go through the
 * item model interface. Ownership runs through both: deleting a trace deletes the markers on it,
 * so a marker on the stack must be destroyed before its trace.
 */
#include "support/owningtracemodel.h"
#include "tracemarker.h"
#include "tracemarkermodel.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

using C = std::complex<double>;
// Lets complex values be used as a data column and fetched with QFETCH.
Q_DECLARE_METATYPE(std::complex<double>)

namespace {

// A trace with samples at the given frequencies; value k + j at sample k.
Trace *filledTrace(std::initializer_list<double> freqs, QColor color = Qt::red)
{
    // The caller takes ownership, either directly or by handing the trace to an owning model.
    auto t = new Trace("T", color);
    int k = 0;
    for (double f : freqs) {
        // The real part names the sample a marker has picked, and the imaginary part of 1 keeps
        // sample 0 apart from a zero default.
        t->addData(Trace::Data{f, C(k++, 1)});
    }
    return t;
}

// NaN is not equal to itself, so QCOMPARE against a NaN value would fail.
bool isNaN(C c)
{
    return std::isnan(c.real()) && std::isnan(c.imag());
}

// Pixels of the symbol that are clearly darker or lighter than the triangle.
std::pair<int, int> darkAndLight(QPixmap *symbol, QColor fill)
{
    const QImage image = symbol->toImage().convertToFormat(QImage::Format_ARGB32);
    int dark = 0, light = 0;
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++) {
            const QColor c = image.pixelColor(x, y);
            // Leaves out the transparent surroundings and the blended pixels along the edge.
            if (c.alpha() < 200) {
                continue;
            }
            const int l = c.lightness();
            // Both limits must hold. For a fill of lightness 128, dark means below 60 and light
            // above 200, so shades blended between text and fill count as neither.
            if (l < fill.lightness() - 60 && l < 60) {
                dark++;
            } else if (l > fill.lightness() + 60 && l > 200) {
                light++;
            }
        }
    }
    return {dark, light};
}

} // namespace

class TestMarker : public QObject
{
    Q_OBJECT

private slots:
    void constrainedToTrace_data();
    void constrainedToTrace();
    void emptyTraceThenFilled();
    void followsClearRefillDelete();
    void reassignLeavesOldTrace();
    void readableData_data();
    void readableData();
    void symbol_data();
    void symbol();

    void modelNumbers();
    void modelTable();
    void modelEditing();
    void modelRefusesForeignTrace();
    void modelRowsFollowTraceDeletion();
    void modelRemoveMarker();
    void modelNotifiesDataColumns();
};

// The trace has samples 0, 1 and 2 at 2, 2.5 and 3 GHz. Outside that range the marker moves to the
// nearer end.
void TestMarker::constrainedToTrace_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("expectedFrequency");
    QTest::addColumn<C>("expectedData");
    QTest::newRow("below") << 1e9 << 2e9 << C(0, 1);
    QTest::newRow("above") << 4e9 << 3e9 << C(2, 1);
    // The frequency is kept and the data comes from the next sample above, 2.5 GHz, although 2 GHz
    // is closer.
    QTest::newRow("inside, not on a sample") << 2.2e9 << 2.2e9 << C(1, 1);
    QTest::newRow("on a sample") << 2.5e9 << 2.5e9 << C(1, 1);
}

void TestMarker::constrainedToTrace()
{
    QFETCH(double, frequency);
    QFETCH(double, expectedFrequency);
    QFETCH(C, expectedData);
    std::unique_ptr<Trace> t(filledTrace({2e9, 2.5e9, 3e9}));
    // Declared after the trace, so it is destroyed first. The other way round, the trace would try
    // to delete a marker on the stack.
    TraceMarker m;
    QSignalSpy added(t.get(), &Trace::markerAdded);
    // Without a trace there is no range yet; the limit is applied when the trace is assigned.
    m.setFrequency(frequency);
    m.assignTrace(t.get());
    QCOMPARE(m.trace(), t.get());
    QCOMPARE(m.getFrequency(), expectedFrequency);
    QCOMPARE(m.getData(), expectedData);
    QCOMPARE(added.count(), 1);
    QCOMPARE(t->getMarkers(), std::set<TraceMarker *>{&m});
    // moving it later is constrained the same way
    m.setFrequency(10e9);
    QCOMPARE(m.getFrequency(), 3e9);
}

void TestMarker::emptyTraceThenFilled()
{
    Trace t("T", Qt::red);
    TraceMarker m;
    m.setFrequency(2e9);
    m.assignTrace(&t);
    // An empty trace has no range to hold the marker to, so the frequency stays and the data is
    // zero.
    QCOMPARE(m.getFrequency(), 2e9);
    QCOMPARE(m.getData(), C(0, 0));
    QSignalSpy changed(&m, &TraceMarker::dataChanged);
    t.addData(Trace::Data{1e9, C(5, 0)}); // the marker lies beyond the only sample
    QVERIFY(isNaN(m.getData()));
    QCOMPARE(changed.count(), 1);
    // 3 GHz is now the next sample at or above the marker, so its value is taken. Adding samples
    // changes the data, not the marker's frequency.
    t.addData(Trace::Data{3e9, C(7, 0)});
    QCOMPARE(m.getData(), C(7, 0));
    QCOMPARE(m.getFrequency(), 2e9);
}

void TestMarker::followsClearRefillDelete()
{
    auto t = filledTrace({1e9, 2e9, 3e9});
    // On the heap because deleting the trace deletes it; the QPointer shows that this has
    // happened.
    QPointer<TraceMarker> m = new TraceMarker();
    m->setFrequency(2e9);
    m->assignTrace(t);
    QCOMPARE(m->getData(), C(1, 1));

    QSignalSpy changed(m.data(), &TraceMarker::dataChanged);
    t->clear();
    // Clearing leaves NaN rather than an old value, and the frequency is kept for the refill.
    QVERIFY(isNaN(m->getData()));
    QCOMPARE(m->getFrequency(), 2e9);
    QVERIFY(changed.count() >= 1);

    // Until the sample at 2 GHz arrives, the marker lies beyond the last one. That sample has the
    // value 2e9 / 1e9 = 2.
    for (double f : {1e9, 1.5e9, 2e9}) {
        t->addData(Trace::Data{f, C(f / 1e9, 0)});
    }
    QCOMPARE(m->getData(), C(2, 0));

    bool leftTrace = false;
    // Runs while the trace is being deleted and reads its marker set, so the marker must have left
    // the set before deleted is emitted.
    connect(m.data(), &TraceMarker::deleted, this, [&](TraceMarker *d) { leftTrace = t->getMarkers().count(d) == 0; });
    QSignalSpy removed(t, &Trace::markerRemoved);
    delete t;
    QVERIFY(m.isNull());
    QVERIFY(leftTrace);
    // The spy is an object of its own and keeps its count after the trace is gone.
    QCOMPARE(removed.count(), 1);
}

void TestMarker::reassignLeavesOldTrace()
{
    std::unique_ptr<Trace> a(filledTrace({1e9, 2e9}, Qt::red));
    std::unique_ptr<Trace> b(filledTrace({5e9, 6e9}, Qt::blue));
    TraceMarker m;
    m.assignTrace(a.get());
    QSignalSpy removed(a.get(), &Trace::markerRemoved);
    m.assignTrace(b.get());
    QCOMPARE(removed.count(), 1);
    QVERIFY(a->getMarkers().empty());
    // The marker came from a trace ending at 2 GHz and is moved up to the first sample of the new
    // one.
    QCOMPARE(m.getFrequency(), 5e9);
    QSignalSpy changed(&m, &TraceMarker::dataChanged);
    a->clear();
    a->setColor(Qt::green);
    // Neither clearing nor recolouring the old trace may reach the marker any more.
    QCOMPARE(changed.count(), 0);
    b->clear();
    QCOMPARE(changed.count(), 1);
    m.assignTrace(nullptr); // refused, stays on b
    QCOMPARE(m.trace(), b.get());
    a.reset(); // deleting the old trace leaves the marker alone
    QCOMPARE(m.trace(), b.get());
}

// The level is 20 * log10 of the magnitude, so 0.5 gives -6.021, followed by the phase in degrees.
// Zero has no finite level and reads -inf.
void TestMarker::readableData_data()
{
    QTest::addColumn<C>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.5") << C(0.5, 0) << "-6.021db@0";
    QTest::newRow("0.5j") << C(0, 0.5) << "-6.021db@90";
    QTest::newRow("-1") << C(-1, 0) << "0db@180";
    QTest::newRow("zero") << C(0, 0) << "-infdb@0";
    QTest::newRow("2 at -45") << std::polar(2.0, -M_PI / 4) << "6.021db@-45";
}

void TestMarker::readableData()
{
    QFETCH(C, value);
    QFETCH(QString, text);
    Trace t("T", Qt::red);
    t.addData(Trace::Data{1e9, value});
    TraceMarker m;
    m.assignTrace(&t);
    QCOMPARE(m.readableData(), text);
}

void TestMarker::symbol_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("blackText");
    QTest::newRow("yellow") << QColor(Qt::yellow) << true;
    // Yellow and blue have the same HSL lightness, so these two rows show that the text colour
    // cannot be chosen by lightness alone.
    QTest::newRow("blue") << QColor(Qt::blue) << false;
    QTest::newRow("medium grey") << QColor(128, 128, 128) << false;
}

void TestMarker::symbol()
{
    QFETCH(QColor, color);
    QFETCH(bool, blackText);
    Trace t("T", Qt::red);
    TraceMarker m;
    m.setNumber(4);
    m.assignTrace(&t);
    t.setColor(color); // redraws the symbol
    QPixmap *symbol = m.getSymbol();
    QCOMPARE(symbol->size(), QSize(15, 15));
    const QImage image = symbol->toImage();
    QCOMPARE(image.pixelColor(0, 14).alpha(), 0);         // outside the triangle
    // The triangle points down in the 15 by 15 pixmap, so column 7 near the bottom shows the plain
    // fill colour.
    QCOMPARE(image.pixelColor(7, 13).rgb(), color.rgb()); // near the tip
    auto [dark, light] = darkAndLight(symbol, color);
    if (blackText) {
        QVERIFY(dark > 0);
        QCOMPARE(light, 0);
    } else {
        QVERIFY(light > 0);
        // The opposite shade must be missing altogether, which rules out text drawn in the wrong
        // colour or with an outline.
        QCOMPARE(dark, 0);
    }
    symbol->save(QString(IXO_SCREENSHOT_DIR "/marker_symbol_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
}

void TestMarker::modelNumbers()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    TraceMarkerModel model(traces);
    QSignalSpy added(&model, &TraceMarkerModel::markerAdded);
    for (int i = 0; i < 4; i++) {
        model.addMarker(model.createDefaultMarker());
    }
    QCOMPARE(added.count(), 4);
    // The argument is a row and not a marker number. This leaves 1, 2 and 4, so the next default
    // marker takes the lowest free number, 3, and the one after it 5.
    model.removeMarker(2); // number 3
    auto m = model.createDefaultMarker();
    QCOMPARE(m->getNumber(), 3);
    QCOMPARE(m->getFrequency(), 2.15e9);
    // A default marker is already on the first trace before it is added to the model.
    QCOMPARE(m->trace(), traces.trace(0));
    model.addMarker(m);
    QCOMPARE(model.createDefaultMarker()->getNumber(), 5);
}

void TestMarker::modelTable()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    traces.trace(0)->setName("S11");
    TraceMarkerModel model(traces);
    model.addMarker(model.createDefaultMarker());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 4);
    const QStringList headers{"#", "Trace", "Frequency", "Data"};
    for (int c = 0; c < 4; c++) {
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
        QVERIFY(!model.headerData(c, Qt::Vertical).isValid());
    }
    QCOMPARE(model.data(model.index(0, 0)).toUInt(), 1u);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QString("S11"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString("2.15000GHz"));
    QCOMPARE(model.data(model.index(0, 3)).toString(), model.marker(0)->readableData());
    // The display text has a rounded number and a unit, so it is not offered as the text to edit.
    QVERIFY(!model.data(model.index(0, 2), Qt::EditRole).isValid()); // editors start empty
    for (int c = 0; c < 3; c++) {
        QCOMPARE(model.flags(model.index(0, c)), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    }
    // The data column follows from the trace and cannot be edited.
    QCOMPARE(model.flags(model.index(0, 3)), Qt::ItemIsEnabled);
    QVERIFY_EXCEPTION_THROWN(model.marker(1), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(model.marker(-1), std::out_of_range);
}

void TestMarker::modelEditing()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 3e9, 6e9}));
    TraceMarkerModel model(traces);
    model.addMarker(model.createDefaultMarker());
    auto m = model.marker(0);
    const auto freq = model.index(0, TraceMarkerModel::ColIndexFreq);
    // The return value does not tell whether a frequency or trace edit was taken: it is false here
    // although the marker moves. So the marker itself is checked. A number edit does return true.
    QCOMPARE(model.setData(freq, "1.5G"), false);
    QCOMPARE(m->getFrequency(), 1.5e9);
    model.setData(freq, "10G");
    // 10 GHz lies beyond the trace and ends at its last sample, 6 GHz.
    QCOMPARE(m->getFrequency(), 6e9);
    model.setData(freq, "abc");
    QCOMPARE(m->getFrequency(), 6e9);

    const auto number = model.index(0, TraceMarkerModel::ColIndexNumber);
    QCOMPARE(model.setData(number, "7"), true);
    QCOMPARE(m->getNumber(), 7);
    QCOMPARE(model.setData(number, "-1"), false);
    QCOMPARE(model.setData(number, "x"), false);
    QCOMPARE(m->getNumber(), 7);
    QCOMPARE(model.setData(model.index(0, 3), "1"), false);
    // Row 1 does not exist and is refused without an exception, unlike in marker().
    QCOMPARE(model.setData(model.index(1, 0), "1"), false);

    traces.addTrace(filledTrace({2e9, 2.5e9}));
    QCOMPARE(model.setData(model.index(0, 1), QVariant::fromValue(traces.trace(1))), false);
    QCOMPARE(m->trace(), traces.trace(1));
    // The marker stood at 6 GHz, and the new trace ends at 2.5 GHz.
    QCOMPARE(m->getFrequency(), 2.5e9);
}

void TestMarker::modelRefusesForeignTrace()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    TraceMarkerModel model(traces);
    model.addMarker(model.createDefaultMarker());
    auto m = model.marker(0);
    // A real trace that the model does not list. It must be refused like a null pointer or a plain
    // string, and must not end up with a marker.
    std::unique_ptr<Trace> foreign(filledTrace({1e9}));
    model.setData(model.index(0, 1), QVariant::fromValue(foreign.get()));
    model.setData(model.index(0, 1), QVariant::fromValue<Trace *>(nullptr));
    model.setData(model.index(0, 1), QVariant("S11"));
    QCOMPARE(m->trace(), traces.trace(0));
    QVERIFY(foreign->getMarkers().empty());
}

void TestMarker::modelRowsFollowTraceDeletion()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    traces.addTrace(filledTrace({1e9, 6e9}));
    TraceMarkerModel model(traces);
    for (int i = 0; i < 3; i++) {
        model.addMarker(model.createDefaultMarker());
    }
    // Markers 1 and 3 stay on the first trace and marker 2 moves to the second, so the rows to be
    // removed are not next to each other.
    model.setData(model.index(1, 1), QVariant::fromValue(traces.trace(1)));
    QCOMPARE(model.getMarker(traces.trace(0)).size(), size_t(2));
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    traces.removeTrace(0);
    // One signal per row, since the two rows do not form one range.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.marker(0)->getNumber(), 2);
    QCOMPARE(model.getMarker().size(), size_t(1));
}

void TestMarker::modelRemoveMarker()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    TraceMarkerModel model(traces);
    model.addMarker(model.createDefaultMarker());
    model.addMarker(model.createDefaultMarker());
    QPointer<TraceMarker> first = model.marker(0);
    model.removeMarker(5);
    // Converts to the largest unsigned value; a row out of range is ignored.
    model.removeMarker(unsigned(-1));
    QCOMPARE(model.rowCount(), 2);
    model.removeMarker(0u);
    QVERIFY(first.isNull());
    QCOMPARE(model.rowCount(), 1);
    // The deleted marker has left its trace as well as the model.
    QCOMPARE(traces.trace(0)->getMarkers().size(), size_t(1));

    // taken out of the model without deleting it
    std::unique_ptr<TraceMarker> kept(model.marker(0));
    // With false the marker is not deleted and belongs to the caller, here to kept. It also stays
    // on its trace.
    model.removeMarker(0u, false);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(kept->trace(), traces.trace(0));
}

void TestMarker::modelNotifiesDataColumns()
{
    OwningTraceModel traces;
    traces.addTrace(filledTrace({1e9, 6e9}));
    TraceMarkerModel model(traces);
    model.addMarker(model.createDefaultMarker());
    model.addMarker(model.createDefaultMarker());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Both markers stand at the default 2.15 GHz, where this sample lands, so both change their
    // value.
    traces.trace(0)->addData(Trace::Data{2.15e9, C(9, 9)});
    QVERIFY(!changed.isEmpty());
    // The reported range runs from the frequency column of the first row to the data column of the
    // last.
    QCOMPARE(changed.last().at(0).toModelIndex(), model.index(0, 2));
    QCOMPARE(changed.last().at(1).toModelIndex(), model.index(1, 3));
    QCOMPARE(model.marker(1)->getData(), C(9, 9));
}

QTEST_MAIN(TestMarker)
#include "tst_marker.moc"
