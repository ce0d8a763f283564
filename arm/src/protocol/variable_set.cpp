/*
 * Codes the flagged variables of a VariableSet into a byte stream and back. A record is the
 * variable's number in one byte followed by its values as XDR units of four bytes. The layouts
 * table says, by variable number, where the values lie in the set; the unit count and the coding
 * loop both read it, so sizes and contents stay in step. Encoding runs from the highest number
 * down, while decoding takes records in the order they arrive and flags each variable it has read.
 * Both directions take the number of objects from the set itself.
 */
#include "protocol/variable_set.h"

#include <rpc/xdr.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace sarvon {
namespace {

// The type in memory, which sets only the element size there: XDR widens each value to four bytes
// in the stream, so an I8 costs as much as an I32.
enum class Unit : uint8_t { I32, F32, I16, I8 };

// A run of values of one type at an offset of the set; per-object segments
// repeat with object_stride per object, consecutive ones forming one group.
struct Segment {
  Unit unit;
  uint16_t count;
  uint16_t offset;
  uint16_t object_stride;  // 0: once per record
};

// Only the first segment_count entries count. Five is the length of the longest layout, variable
// 60; a longer one needs a larger array.
struct Layout {
  uint8_t segment_count;
  std::array<Segment, 5> segments;
};

// Offsets are narrowed to 16 bits, so a coded field has to begin within the first 65536 bytes of
// the set.
#define SEG(type, field, n) \
  Segment { Unit::type, n, static_cast<uint16_t>(offsetof(VariableSet, field)), 0 }
// The stride is the field's size divided by the object slots, so the field must be an array with
// one row per slot: rows of seven floats give 28 bytes. n counts the values of one object.
#define OBJ(type, field, n)                                              \
  Segment {                                                              \
    Unit::type, n, static_cast<uint16_t>(offsetof(VariableSet, field)),  \
        static_cast<uint16_t>(sizeof(VariableSet::field) / kObjectSlots) \
  }
#define L1(a) \
  Layout {    \
    1, { a }  \
  }
#define L2(a, b) \
  Layout {       \
    2, { a, b }  \
  }
#define L3(a, b, c) \
  Layout {          \
    3, { a, b, c }  \
  }
#define L5(a, b, c, d, e) \
  Layout {                \
    5, { a, b, c, d, e }  \
  }
#define NONE \
  Layout {   \
    0, {}    \
  }

// The position in the table is the variable number, so a number without a layout must keep its
// NONE entry. Apart from 29, such a variable codes as its number byte alone. Some entries share a
// field: 46, 47 and 48 use spline_name, and 58 and 59 use speed_control, so decoding one
// overwrites the value of the others.
const std::array<Layout, kVariableCount + 1>& layouts() {
  static const std::array<Layout, kVariableCount + 1> table = {
      NONE,                                                                                   // 0: not a variable
      L1(SEG(I32, time_stamp, 1)),                                                            // 1
      L1(OBJ(F32, vo_stiffness, 6)),                                                          // 2
      L1(OBJ(F32, vo_damping, 6)),                                                            // 3
      L1(SEG(F32, speed_factor, 1)),                                                          // 4
      L1(SEG(F32, force_factor, 1)),                                                          // 5
      NONE,                                                                                   // 6
      L1(SEG(F32, observation_frame, 7)),                                                     // 7
      L1(SEG(F32, observation_frame_speed, 6)),                                               // 8
      L1(SEG(F32, base_frame, 7)),                                                            // 9
      L1(SEG(F32, catch_frame, 7)),                                                           // 10
      L1(SEG(I32, vo_switch, 1)),                                                             // 11
      L1(SEG(F32, unused_12, 1)),                                                             // 12
      L1(SEG(F32, unused_13, 9)),                                                             // 13
      L1(OBJ(F32, pose, 7)),                                                                  // 14
      L1(OBJ(F32, speed, 6)),                                                                 // 15
      L1(OBJ(F32, force, 6)),                                                                 // 16
      L3(OBJ(F32, texture_point, 3), OBJ(F32, texture_value, 1), SEG(I16, texture_word, 1)),  // 17
      L1(OBJ(F32, texture_force, 6)),                                                         // 18
      L1(SEG(I8, indexing_mode, 1)),                                                          // 19
      L1(SEG(I16, read_request, 1)),                                                          // 20
      L1(SEG(I16, hardware_failure, 1)),                                                      // 21
      L1(SEG(I16, buttons, 1)),                                                               // 22
      L1(SEG(I32, avatar_switch, 1)),                                                         // 23
      L1(SEG(I8, command_type, 1)),                                                           // 24
      L1(SEG(I8, power_on, 1)),                                                               // 25
      NONE,                                                                                   // 26
      L1(SEG(I8, vm_active, 1)),                                                              // 27
      L1(SEG(I8, vm_type, 1)),                                                                // 28
      NONE,                                                                                   // 29: coded apart
      L1(SEG(I32, trajectory_samples_wanted, 1)),                                             // 30
      NONE,                                                                                   // 31
      L1(SEG(F32, vm_base_frame, 7)),                                                         // 32
      L1(SEG(F32, vm_min_bounds, 10)),                                                        // 33
      L1(SEG(F32, vm_max_bounds, 10)),                                                        // 34
      L1(SEG(I8, trajectory_record, 1)),                                                      // 35
      L1(SEG(F32, trajectory_time_step, 1)),                                                  // 36
      NONE,                                                                                   // 37
      L1(SEG(I32, controller_version, 2)),                                                    // 38
      L1(OBJ(F32, physical_pose, 7)),                                                         // 39
      L1(OBJ(F32, avatar_pose, 7)),                                                           // 40
      NONE,                                                                                   // 41
      L1(SEG(I32, vm_default_mode, 1)),                                                       // 42
      NONE,                                                                                   // 43
      NONE,                                                                                   // 44
      L1(SEG(I32, vm_robot_mode, 1)),                                                         // 45
      L1(SEG(I8, spline_name, kSplineNameLength)),                                            // 46
      L1(SEG(I8, spline_name, kSplineNameLength)),                                            // 47
      L1(SEG(I8, spline_name, kSplineNameLength)),                                            // 48
      NONE,                                                                                   // 49
      L1(SEG(I32, control_connection, 1)),                                                    // 50
      L1(OBJ(F32, physical_speed, 6)),                                                        // 51
      L1(SEG(I32, object_count, 1)),                                                          // 52
      L1(SEG(F32, torque_saturation, 2)),                                                     // 53
      L1(SEG(I32, status, 1)),                                                                // 54
      NONE,                                                                                   // 55
      L1(SEG(F32, speed_limits, 2)),                                                          // 56
      NONE,                                                                                   // 57
      L2(SEG(I32, speed_control, 1), SEG(F32, speed_control_values, 2)),                      // 58
      L1(SEG(I32, speed_control, 1)),                                                         // 59
      L5(SEG(I32, mouse_mode, 1), SEG(F32, mouse_x, 1), SEG(F32, mouse_y, 1), SEG(I32, mouse_left, 1),
         SEG(I32, mouse_right, 1)),       // 60
      NONE,                               // 61
      L1(SEG(F32, friction_force, 3)),    // 62
      NONE,                               // 63
      L1(SEG(F32, center_sphere, 7)),     // 64
      L1(SEG(F32, axis_of_rotation, 3)),  // 65
      L1(SEG(F32, adc, 3)),               // 66
      L1(SEG(I32, trackball, 6)),         // 67
      NONE,
      NONE,
      NONE,
      NONE,
      NONE,
      NONE,
      NONE,                                  // 68..74
      L1(SEG(F32, absolute_position, 7)),    // 75
      L1(SEG(I32, beep_on_limit, 1)),        // 76
      L1(SEG(I32, force_feedback, 1)),       // 77
      L1(SEG(I32, api_version, 2)),          // 78
      L1(SEG(I32, forced_shift_button, 1)),  // 79
      L1(SEG(F32, added_force, 6)),          // 80
  };
  return table;
}

#undef SEG
#undef OBJ
#undef L1
#undef L2
#undef L3
#undef L5
#undef NONE

constexpr int kTrajectoryVariable = 29;
constexpr int kSampleCountVariable = 30;

// Serves both directions: the mode of the stream decides whether xdr_vector reads the set or
// writes it. There must be count adjacent elements at the address, because xdr_vector steps by the
// element size passed here.
bool code_units(XDR* xdrs, Unit unit, char* at, unsigned count) {
  switch (unit) {
    case Unit::I32: return xdr_vector(xdrs, at, count, sizeof(int32_t), reinterpret_cast<xdrproc_t>(xdr_int));
    case Unit::F32: return xdr_vector(xdrs, at, count, sizeof(float), reinterpret_cast<xdrproc_t>(xdr_float));
    case Unit::I16: return xdr_vector(xdrs, at, count, sizeof(int16_t), reinterpret_cast<xdrproc_t>(xdr_short));
    case Unit::I8: return xdr_vector(xdrs, at, count, sizeof(char), reinterpret_cast<xdrproc_t>(xdr_char));
  }
  return false;
}

// Codes the units of one variable (not 29) through xdrs.
bool code_record_units(XDR* xdrs, VariableSet& set, int variable, int objects) {
  const Layout& layout = layouts()[static_cast<size_t>(variable)];
  char* base = reinterpret_cast<char*>(&set);
  int s = 0;
  while (s < layout.segment_count) {
    const Segment& first = layout.segments[static_cast<size_t>(s)];
    if (first.object_stride == 0) {
      if (!code_units(xdrs, first.unit, base + first.offset, first.count)) return false;
      ++s;
      continue;
    }
    // Adjacent per-object segments are coded object by object, not field by field. Variable 17
    // with two objects gives point 0, value 0, point 1, value 1 and then the single word: 2 * (3 +
    // 1) + 1 = 9 units.
    int end = s;
    while (end < layout.segment_count && layout.segments[static_cast<size_t>(end)].object_stride != 0) ++end;
    for (int object = 0; object < objects; ++object) {
      for (int k = s; k < end; ++k) {
        const Segment& seg = layout.segments[static_cast<size_t>(k)];
        if (!code_units(xdrs, seg.unit, base + seg.offset + object * seg.object_stride, seg.count)) return false;
      }
    }
    s = end;
  }
  return true;
}

// Appends the record of one flagged variable at buffer[0..capacity); returns
// its size or -1 when it does not fit.
int encode_record(VariableSet& set, int variable, int objects, uint8_t* buffer, int capacity) {
  const int units = variable_unit_count(variable, objects);
  const int bytes = 1 + 4 * units;
  if (bytes > capacity) return -1;
  set.coding_variable = static_cast<uint8_t>(variable);
  buffer[0] = static_cast<uint8_t>(variable);
  if (variable == kTrajectoryVariable) {
    // The sample buffer is not part of any outgoing record: send zeros.
    std::memset(buffer + 1, 0, static_cast<size_t>(4 * units));
    return bytes;
  }
  XDR xdrs;
  // The size test above guarantees a capacity of at least 1, so capacity - 1 cannot wrap when
  // converted to unsigned.
  xdrmem_create(&xdrs, reinterpret_cast<char*>(buffer + 1), static_cast<unsigned>(capacity - 1), XDR_ENCODE);
  const bool ok = code_record_units(&xdrs, set, variable, objects);
  const unsigned written = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  // The decoder advances by the unit count, not by what its stream consumed, so a record of
  // another size would shift the ones after it.
  if (!ok || written != static_cast<unsigned>(4 * units)) return -1;
  // Coding the wanted sample count restarts the received count, here as in decode.
  if (variable == kSampleCountVariable) set.trajectory_samples_received = 0;
  return bytes;
}

}  // namespace

// The clamp keeps the object loops within the slots whatever value arrives for variable 52, and
// makes a count of 0 code one object.
int coded_object_count(const VariableSet& set) { return std::clamp<int32_t>(set.object_count, 1, kObjectSlots); }

int variable_unit_count(int variable, int objects) {
  if (variable < 1 || variable > kVariableCount) return -1;
  // A sample index and seven floats; the table entry for 29 is NONE and would count as 0.
  if (variable == kTrajectoryVariable) return 8;
  const Layout& layout = layouts()[static_cast<size_t>(variable)];
  int units = 0;
  for (int s = 0; s < layout.segment_count; ++s) {
    const Segment& seg = layout.segments[static_cast<size_t>(s)];
    units += seg.count * (seg.object_stride != 0 ? objects : 1);
  }
  return units;
}

bool any_flagged(const VariableSet& set) {
  for (int v = 1; v <= kVariableCount; ++v) {
    if (set.changed[v] != 0) return true;
  }
  return false;
}

void clear_flags(VariableSet& set) {
  std::memset(set.changed, 0, sizeof(set.changed));
  set.send_request = 0;
}

// Packs the flagged records that fit and clears the flag of each one packed, so the rest can go
// into a later frame. A record that is too large is passed over while smaller ones still go in:
// with 20 bytes left, the 29-byte pose of one object waits but the 5-byte vo_switch is added. A
// result of 0 means that nothing was flagged or nothing fitted.
int encode_fitting(VariableSet& set, uint8_t* buffer, int capacity) {
  if (buffer == nullptr || capacity < 0) return -1;
  const int objects = coded_object_count(set);
  int length = 0;
  // Counting down matters: the object count is variable 52 and the per-object variables all have
  // lower numbers, 51 being the highest, so a decoder has the new count before it reads data that
  // depends on it.
  for (int v = kVariableCount; v >= 1; --v) {
    if (set.changed[v] == 0) continue;
    const int bytes = encode_record(set, v, objects, buffer + length, capacity - length);
    if (bytes < 0) continue;  // left flagged for the next frame
    length += bytes;
    set.changed[v] = 0;
  }
  return length;
}

namespace {

// All or nothing: the first flagged record that does not fit ends the call with -1. The flags stay
// set on success too, so clearing them is left to the caller.
int encode_all(VariableSet& set, uint8_t* buffer, int capacity) {
  const int objects = coded_object_count(set);
  int length = 0;
  for (int v = kVariableCount; v >= 1; --v) {
    if (set.changed[v] == 0) continue;
    const int bytes = encode_record(set, v, objects, buffer + length, capacity - length);
    if (bytes < 0) return -1;
    length += bytes;
  }
  return length;
}

// Needs at least one byte of input. Records take effect as they are read, so a -1 for a later
// record leaves the earlier ones stored and flagged. The loop stops after kVariableCount records,
// and the result then may be less than size.
int decode(VariableSet& set, const uint8_t* buffer, int size) {
  int position = 0;
  for (int records = 0; records < kVariableCount; ++records) {
    const int variable = buffer[position];
    if (variable < 1 || variable > kVariableCount) return -1;
    // The object count may change within the payload (variable 52).
    const int objects = coded_object_count(set);
    const int units = variable_unit_count(variable, objects);
    const int remaining = size - position - 1;
    // Testing the whole record first means that a truncated one writes nothing into the set.
    // Variable 7 needs 28 bytes, so it is refused when 20 remain.
    if (remaining < 4 * units) return -1;  // truncated record: leave it unflagged
    set.coding_variable = static_cast<uint8_t>(variable);
    // The stream covers exactly the bytes that remain.
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char*>(reinterpret_cast<const char*>(buffer + position + 1)),
                  static_cast<unsigned>(remaining), XDR_DECODE);
    bool ok;
    if (variable == kTrajectoryVariable) {
      int index = 0;
      float sample[7];
      ok = xdr_int(&xdrs, &index) &&
           xdr_vector(&xdrs, reinterpret_cast<char*>(sample), 7, sizeof(float), reinterpret_cast<xdrproc_t>(xdr_float));
      // A sample whose index is out of range, or that has no buffer to go to, is not stored but
      // still consumed and flagged, so the records after it are read normally.
      if (ok && index >= 0 && index < kTrajectorySamples && set.trajectory_samples != nullptr) {
        std::memcpy(set.trajectory_samples[index], sample, sizeof(sample));
        // Follows the latest index instead of counting arrivals: index 4 gives 5 even if earlier
        // samples are absent.
        set.trajectory_samples_received = index + 1;
      }
    } else {
      ok = code_record_units(&xdrs, set, variable, objects);
    }
    xdr_destroy(&xdrs);
    if (!ok) return -1;
    if (variable == kSampleCountVariable) set.trajectory_samples_received = 0;
    set.changed[variable] = 1;
    position += 1 + 4 * units;
    if (position >= size) return position;
  }
  return position;
}

}  // namespace

// Direction 1 encodes, with size as the buffer's capacity; 0 decodes, with size as the number of
// bytes received. Empty input is answered here because decode reads its first byte without a test.
int code_variable_set(int direction, VariableSet& set, uint8_t* buffer, int size) {
  if (buffer == nullptr || size < 0) return -1;
  if (direction == 1) return encode_all(set, buffer, size);
  if (direction == 0) {
    if (size == 0) return 0;
    return decode(set, buffer, size);
  }
  return -1;
}

}  // namespace sarvon
