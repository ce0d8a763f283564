/*
 * Carries events between fields and turns text into field values. An event is pushed along the
 * routes and only marks receivers as out of date; the values are pulled later, when upToDate()
 * runs update(). Routes are stored at both ends, so they must be made and removed through the
 * functions here. The event sink queues periodic-update fields, which drain() brings up to date
 * one step at a time. The parsers throw InvalidFieldValue for bad text and leave the target value
 * unchanged.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <sstream>

#include "H3D/Field.h"
#include "H3D/Node.h"

namespace H3D {

Field::Field() = default;

Field::~Field() { unrouteAll(); }

// Adds the route at both ends without sending anything. A repeated call adds a second entry, which
// takes its own unroute() to remove.
void Field::routeNoEvent(Field* dest) {
  if (dest == nullptr) return;
  routes_out.push_back(dest);
  dest->routes_in.push_back(this);
}

void Field::route(Field* dest) {
  if (dest == nullptr) return;
  routeNoEvent(dest);
  // Settles this field's own value first, since the event recorded next replaces the one that
  // update() would use to find its source.
  upToDate();
  Event e{this, now()};
  event = e;
  dest->propagateEvent(e);
}

void Field::unroute(Field* dest) {
  auto out = std::find(routes_out.begin(), routes_out.end(), dest);
  if (out == routes_out.end()) return;
  routes_out.erase(out);
  auto in = std::find(dest->routes_in.begin(), dest->routes_in.end(), this);
  if (in != dest->routes_in.end()) dest->routes_in.erase(in);
  // A receiver must not look for its value in a field that no longer feeds it, so the pending
  // source is forgotten.
  if (dest->event.ptr == this) dest->event.ptr = nullptr;
}

void Field::unrouteAll() {
  while (!routes_out.empty()) unroute(routes_out.back());
  while (!routes_in.empty()) routes_in.back()->unroute(this);
}

void Field::touch() { startEvent(); }

void Field::startEvent() {
  event = Event{this, now()};
  // A change made while this field is still sending records the new event but does not start a
  // second round.
  if (propagating_) return;
  propagating_ = true;
  try {
    // Copy: an update further down may change the routes.
    std::vector<Field*> outs = routes_out;
    for (Field* f : outs) f->propagateEvent(event);
  } catch (...) {
    propagating_ = false;
    throw;
  }
  propagating_ = false;
}

void Field::propagateEvent(Event e) {
  if (propagating_) return;  // a cycle of routes
  propagating_ = true;
  event = e;
  // Nothing is computed here: a receiver hit by several events before it is read runs update()
  // once.
  up_to_date_ = false;
  try {
    // Each field passes the event on as its own, so a receiver knows its source.
    std::vector<Field*> outs = routes_out;
    // With routes A to B to C, C gets B as its source but keeps the time at which A changed.
    for (Field* f : outs) f->propagateEvent(Event{this, e.time});
  } catch (...) {
    propagating_ = false;
    throw;
  }
  propagating_ = false;
}

void Field::upToDate() {
  if (up_to_date_ || updating_) return;
  // Set before update() runs, so a field that reads itself, directly or around a cycle of routes,
  // gets its present value and does not recurse.
  up_to_date_ = true;
  updating_ = true;
  try {
    update();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

// An unnamed Scene gives "Scene.window" for its window field; a field without an owner gives just
// its own name or, lacking that, its type.
std::string Field::getFullName() const {
  std::string node = owner_ ? (owner_->getName().empty() ? owner_->getTypeName() : owner_->getName()) : "";
  std::string field = name_.empty() ? getTypeName() : name_;
  return node.empty() ? field : node + "." + field;
}

void Field::setValueFromString(const std::string&) {
  throw Exception::InvalidFieldType(getFullName() + " (" + getTypeName() + ") has no text form");
}

// Seconds on a steady clock with an arbitrary zero: differences mean something, the value is not a
// time of day.
H3DTime Field::now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Text forms.

namespace {
[[noreturn]] void bad(const std::string& what, const std::string& text) {
  throw Exception::InvalidFieldValue("invalid " + what + " value \"" + text + "\"");
}

// Commas count as white space and runs of separators make no empty words, so "1, 2,,3" gives three
// words.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

float toFloat(const std::string& w, const std::string& text, const char* what) {
  // strtof() leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  float v = std::strtof(w.c_str(), &end);
  // The whole word must be a number, so "1.5x" fails; "inf" and "nan" do parse and are caught by
  // isfinite().
  if (end == w.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) bad(what, text);
  return v;
}

template <std::size_t N>
void floats(const std::string& text, float (&out)[N], const char* what) {
  auto w = words(text);
  if (w.size() != N) bad(what, text);
  for (std::size_t i = 0; i < N; ++i) out[i] = toFloat(w[i], text, what);
}
}  // namespace

void parseFieldValue(const std::string& text, std::string& value) { value = text; }

void parseFieldValue(const std::string& text, bool& value) {
  auto w = words(text);
  if (w.size() == 1 && (w[0] == "true" || w[0] == "TRUE")) value = true;
  else if (w.size() == 1 && (w[0] == "false" || w[0] == "FALSE")) value = false;
  else bad("SFBool", text);
}

void parseFieldValue(const std::string& text, H3DInt32& value) {
  auto w = words(text);
  if (w.size() != 1) bad("SFInt32", text);
  errno = 0;
  char* end = nullptr;
  // Base 0 follows C prefixes: "0x10" gives 16 and "010" gives 8.
  long v = std::strtol(w[0].c_str(), &end, 0);
  // The explicit bounds matter where long has 64 bits, as strtol() then accepts numbers that don't
  // fit the field.
  if (end == w[0].c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) bad("SFInt32", text);
  value = H3DInt32(v);
}

void parseFieldValue(const std::string& text, H3DFloat& value) {
  auto w = words(text);
  if (w.size() != 1) bad("SFFloat", text);
  value = toFloat(w[0], text, "SFFloat");
}

void parseFieldValue(const std::string& text, H3DDouble& value) {
  auto w = words(text);
  if (w.size() != 1) bad("SFDouble", text);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(w[0].c_str(), &end);
  if (end == w[0].c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) bad("SFDouble", text);
  value = v;
}

void parseFieldValue(const std::string& text, Vec3f& value) {
  float f[3];
  // Parsing goes to a local array, so a failure at the third number does not leave the value half
  // changed.
  floats(text, f, "SFVec3f");
  value = Vec3f(f[0], f[1], f[2]);
}

void parseFieldValue(const std::string& text, Rotation& value) {
  float f[4];
  floats(text, f, "SFRotation");
  value = Rotation(f[0], f[1], f[2], f[3]);
}

// MFString: quoted strings with \" and \\ escapes; text without any quote is one
// string per word.
void parseFieldValue(const std::string& text, std::vector<std::string>& value) {
  std::vector<std::string> out;
  if (text.find('"') == std::string::npos) {
    value = words(text);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
      ++i;
      continue;
    }
    // Once the text holds a quote, each string needs its own: "a b" "c" in quotes gives two
    // strings, but a bare word beside them is an error.
    if (c != '"') bad("MFString", text);
    std::string s;
    ++i;
    bool closed = false;
    while (i < text.size()) {
      char d = text[i++];
      // The character after a backslash is taken as it is, so a backslash and n give the letter n,
      // not a newline.
      if (d == '\\' && i < text.size()) {
        s += text[i++];
      } else if (d == '"') {
        closed = true;
        break;
      } else {
        s += d;
      }
    }
    if (!closed) bad("MFString", text);
    out.push_back(std::move(s));
  }
  value = std::move(out);
}

// Event sink.

namespace {
std::deque<PeriodicUpdateBase*>& pending() {
  static std::deque<PeriodicUpdateBase*> queue;
  return queue;
}
}  // namespace

// Needs both enough steps and enough time. From a count of 0 with steps_ 3, two calls return false
// and the third may pass. If only the interval is short, the count is kept, so the field becomes
// due at the first step after the interval ends.
bool PeriodicUpdateBase::dueThisStep() {
  if (++steps_seen_ < steps_) return false;
  if (interval_ > 0 && Field::now() - last_update_ < interval_) return false;
  steps_seen_ = 0;
  last_update_ = Field::now();
  return true;
}

void EventSink::add(PeriodicUpdateBase* f) {
  auto& q = pending();
  // A field is queued once however many events reach it before the next step.
  if (std::find(q.begin(), q.end(), f) == q.end()) q.push_back(f);
}

void EventSink::remove(PeriodicUpdateBase* f) {
  auto& q = pending();
  q.erase(std::remove(q.begin(), q.end(), f), q.end());
}

bool EventSink::contains(const PeriodicUpdateBase* f) {
  auto& q = pending();
  return std::find(q.begin(), q.end(), f) != q.end();
}

std::size_t EventSink::size() { return pending().size(); }

void EventSink::drain() {
  auto& q = pending();
  // Only the fields queued when the step began; events raised by their updates
  // wait for the next step.
  std::size_t n = q.size();
  std::deque<PeriodicUpdateBase*> not_due;
  try {
    // The queue can shrink during the loop, because an update may call remove(); hence the second
    // test.
    while (n-- > 0 && !q.empty()) {
      PeriodicUpdateBase* f = q.front();
      // Taken off before its update, so an event raised by that update can queue the field again.
      q.pop_front();
      if (!f->dueThisStep()) {
        not_due.push_back(f);
        continue;
      }
      f->asField()->upToDate();
    }
  } catch (...) {
    q.insert(q.begin(), not_due.begin(), not_due.end());
    throw;
  }
  q.insert(q.begin(), not_due.begin(), not_due.end());
}

}  // namespace H3D
