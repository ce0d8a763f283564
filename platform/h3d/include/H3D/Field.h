// Fields and routes. Setting a field's value sends an event along its routes, also
// when the value is unchanged; creating a route with `route` sends one too. A field
// that receives an event is out of date until `upToDate` runs its `update`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "H3D/Exception.h"
#include "H3D/H3DTypes.h"

namespace H3D {

class Node;

class Field {
 public:
  struct Event {
    Field* ptr = nullptr;  // the field that started the event
    H3DTime time = 0;
  };

  Field();
  virtual ~Field();
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // Routes this field to dest and sends dest an event.
  void route(Field* dest);
  template <class F>
  void route(const std::unique_ptr<F>& dest) {
    route(dest.get());
  }
  // Routes this field to dest without an event.
  void routeNoEvent(Field* dest);
  template <class F>
  void routeNoEvent(const std::unique_ptr<F>& dest) {
    routeNoEvent(dest.get());
  }
  void unroute(Field* dest);
  template <class F>
  void unroute(const std::unique_ptr<F>& dest) {
    unroute(dest.get());
  }
  void unrouteAll();

  // Sends an event from this field along its routes.
  void touch();
  // Runs `update` if an event has arrived since the last one.
  void upToDate();
  bool isUpToDate() const { return up_to_date_; }

  const std::vector<Field*>& getRoutesIn() const { return routes_in; }
  const std::vector<Field*>& getRoutesOut() const { return routes_out; }
  const Event& getLatestEvent() const { return event; }

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  Node* getOwner() const { return owner_; }
  void setOwner(Node* owner) { owner_ = owner; }
  std::string getFullName() const;

  virtual std::string getTypeName() const { return "Field"; }
  // Sets the value from its X3D text form; throws InvalidFieldValue on bad text
  // and InvalidFieldType for fields without a text form.
  virtual void setValueFromString(const std::string& text);

  static H3DTime now();

 protected:
  // Brings the value up to date from the incoming event; the default does nothing.
  virtual void update() {}
  // Called for each event that reaches this field.
  virtual void propagateEvent(Event e);
  void startEvent();

  std::vector<Field*> routes_in;
  std::vector<Field*> routes_out;
  Event event;

 private:
  bool up_to_date_ = true;
  bool updating_ = false;
  bool propagating_ = false;
  std::string name_;
  Node* owner_ = nullptr;
};

// Text forms of the single-value types.
void parseFieldValue(const std::string& text, std::string& value);
void parseFieldValue(const std::string& text, bool& value);
void parseFieldValue(const std::string& text, H3DInt32& value);
void parseFieldValue(const std::string& text, H3DFloat& value);
void parseFieldValue(const std::string& text, H3DDouble& value);
void parseFieldValue(const std::string& text, Vec3f& value);
void parseFieldValue(const std::string& text, Rotation& value);
void parseFieldValue(const std::string& text, std::vector<std::string>& value);

template <class T>
struct FieldTypeName;

// A field holding one value of type T. Its default update copies the value of the
// field that sent the event.
template <class T>
class SField : public Field {
 public:
  using value_type = T;
  SField() = default;
  explicit SField(const T& value) : value_(value) {}

  const T& getValue() {
    upToDate();
    return value_;
  }
  void setValue(const T& value) {
    value_ = value;
    startEvent();
  }
  std::string getTypeName() const override { return FieldTypeName<T>::name; }
  void setValueFromString(const std::string& text) override {
    T parsed{};
    parseFieldValue(text, parsed);
    setValue(parsed);
  }

 protected:
  void update() override {
    if (event.ptr == nullptr || event.ptr == this) return;
    for (Field* in : routes_in) {
      if (in != event.ptr) continue;
      auto* source = dynamic_cast<SField<T>*>(in);
      if (source == nullptr)
        throw Exception::InvalidFieldType("Route from " + in->getFullName() + " (" + in->getTypeName() + ") to " +
                                          getFullName() + " (" + getTypeName() + ")");
      value_ = source->getValue();
      return;
    }
  }
  T value_{};
};

template <>
struct FieldTypeName<std::string> {
  static constexpr const char* name = "SFString";
};
template <>
struct FieldTypeName<bool> {
  static constexpr const char* name = "SFBool";
};
template <>
struct FieldTypeName<H3DInt32> {
  static constexpr const char* name = "SFInt32";
};
template <>
struct FieldTypeName<H3DFloat> {
  static constexpr const char* name = "SFFloat";
};
template <>
struct FieldTypeName<H3DDouble> {
  static constexpr const char* name = "SFDouble";
};
template <>
struct FieldTypeName<Vec3f> {
  static constexpr const char* name = "SFVec3f";
};
template <>
struct FieldTypeName<Rotation> {
  static constexpr const char* name = "SFRotation";
};
template <>
struct FieldTypeName<std::vector<std::string>> {
  static constexpr const char* name = "MFString";
};

using SFString = SField<std::string>;
using SFBool = SField<bool>;
using SFInt32 = SField<H3DInt32>;
using SFFloat = SField<H3DFloat>;
using SFDouble = SField<H3DDouble>;
using SFTime = SField<H3DDouble>;
using SFVec3f = SField<Vec3f>;
using SFColor = SField<Vec3f>;
using SFRotation = SField<Rotation>;
using MFString = SField<std::vector<std::string>>;

// A field that brings itself up to date as soon as an event reaches it.
template <class F>
class AutoUpdate : public F {
 public:
  using F::F;

 protected:
  void propagateEvent(Field::Event e) override {
    F::propagateEvent(e);
    this->upToDate();
  }
};

// What the event sink needs of a periodic-update field. `interval` is the least
// time in seconds between two of its updates (0: every step); `steps` makes it
// update only on every steps-th scene step while it has an event (1: every step).
class PeriodicUpdateBase {
 public:
  PeriodicUpdateBase(H3DFloat interval, int steps) : interval_(interval), steps_(steps < 1 ? 1 : steps) {}
  virtual ~PeriodicUpdateBase() = default;
  virtual Field* asField() = 0;
  H3DFloat getInterval() const { return interval_; }
  int getSteps() const { return steps_; }
  // Called by the event sink once per scene step; true when the update is due.
  bool dueThisStep();

 private:
  H3DFloat interval_;
  int steps_;
  int steps_seen_ = 0;
  H3DTime last_update_ = -1e300;
};

// The queue of fields waiting for the next scene step. A scene's idle step drains
// it; an exception from an update leaves through the step and the fields not yet
// reached stay queued.
class EventSink {
 public:
  static void add(PeriodicUpdateBase* f);
  static void remove(PeriodicUpdateBase* f);
  static bool contains(const PeriodicUpdateBase* f);
  static std::size_t size();
  static void drain();
};

// A field whose update waits for the next scene step, when the event sink runs it.
template <class F>
class PeriodicUpdate : public F, public PeriodicUpdateBase {
 public:
  explicit PeriodicUpdate(H3DFloat interval = 0, int steps = 1) : PeriodicUpdateBase(interval, steps) {}
  ~PeriodicUpdate() override { EventSink::remove(this); }
  Field* asField() override { return this; }

 protected:
  void propagateEvent(Field::Event e) override {
    F::propagateEvent(e);
    EventSink::add(this);
  }
};

}  // namespace H3D
