#include "fixture/fixture.h"

int fxAdd(int a, int b) { return a + b; }

int fxScale(int value, int factor) { return value * factor; }

FxShape::~FxShape() = default;

int FxShape::area() const { return 0; }

bool FxShape::operator==(const FxShape&) const { return true; }

// Visible to the linker but in no list: the version script must keep it out.
extern "C" FIXTURE_EXPORT int fxHelper(int value) { return value; }
