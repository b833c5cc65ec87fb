#include "DecorFixtures.h"

#include <QCoreApplication>

#include "TestSupport.h"

namespace {
// A requested repaint arrives as a posted update request; a few rounds of
// the queue let it run.
constexpr int kDrainRounds = 5;
}  // namespace

bool ShowAndSettle(TForm& form, PaintCounter& paints) {
    form.Show();
    const bool painted = PumpUntil([&] { return paints.count > 0; });
    DrainEvents();
    return painted;
}

void DrainEvents() {
    for (int i = 0; i < kDrainRounds; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}
