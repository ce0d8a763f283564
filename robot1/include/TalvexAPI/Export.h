// Visibility of the classes and functions that applications reach.
#pragma once

#define TALVEX_EXPORT __attribute__((visibility("default")))
