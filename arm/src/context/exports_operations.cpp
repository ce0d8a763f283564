// Exported settings, single-variable commands, readings, diagnostics, buttons,
// the virtual mechanism and the trajectories. Each checks its context and
// lets no exception out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "context/commanding.h"
#include "context/context.h"
#include "context/export_guard.h"
#include "context/operations.h"

namespace sarvon {

// Clears bits 0 to 13 and bit 17 of the status, keeps the rest, then sets bit 17 from overrun
// alone. For status 0x00034005 and overrun 0 the result is 0x00014000; with overrun 1 it is
// 0x00034000.
int32_t alarm_word(int32_t status, int32_t overrun) {
  auto word = static_cast<uint32_t>(status) & ~0x3FFFu & ~(1u << 17);
  if (overrun != 0) word |= 1u << 17;
  return static_cast<int32_t>(word);
}

// Turns a time step into a rounded count of dt * 999: 0.01 gives 9.99, so count becomes 10. On
// false, count is left as it was, so callers must test the result before using it.
bool sampling_count(float dt, int32_t& count) {
  const double samples = std::round(static_cast<double>(dt) * 999.0);
  // Zero, negative, NaN and infinite steps are refused, and so is a count beyond int32_t, since
  // converting such a double to int32_t would be undefined.
  if (!std::isfinite(dt) || dt <= 0.0f || samples > std::numeric_limits<int32_t>::max()) return false;
  count = static_cast<int32_t>(samples);
  return true;
}

// Copies at most length - 1 characters, so the field ends in a zero byte: with length 4, "abcdef"
// is stored as "abc". A longer name is cut without notice. name must not be null; spline tests
// that first.
void copy_spline_name(const char* name, char* field, int length) {
  // Clearing the whole field first supplies the terminator and removes the tail of a longer
  // earlier name.
  std::memset(field, 0, static_cast<size_t>(length));
  for (int i = 0; i < length - 1 && name[i] != '\0'; ++i) field[i] = name[i];
}

namespace {

// Indexed by failure bit, so the order must match bits 0 to 7 of hardware_failure and the labels
// in kStatusLabels.
const char* const kFailureMessages[8] = {
    "\nPanne du variateur 1\n", "\nPanne du variateur 2\n", "\nPanne du variateur 3\n",
    "\nPanne du variateur 4\n", "\nPanne du variateur 5\n", "\nPanne du variateur 6\n",
    "\nPanne du capteur de position\n", "\nPanne du capteur d'effort\n"};

const char* const kStatusLabels[8] = {"Variateur 1 : ", "Variateur 2 : ", "Variateur 3 : ",
                                      "Variateur 4 : ", "Variateur 5 : ", "Variateur 6 : ",
                                      "Capteur de position : ", "Capteur d'effort : "};

}  // namespace

// Reports the lowest failing bit among the first eight: 0x0042 has bits 1 and 6 set, so bit 1 is
// chosen and the message for variateur 2 is written. Returns 0 with *failed = 0 when none is set;
// otherwise -1 with *failed = 1 and kHardwareError recorded for both the library and the context.
int hardware_error(SarvContext* context, int* failed) {
  int bit = -1;
  {
    std::lock_guard lock(context->mutex);
    const auto bits = static_cast<uint16_t>(context->in.hardware_failure);
    for (int k = 0; k < 8 && bit < 0; ++k) {
      if ((bits >> k) & 1) bit = k;
    }
    if (bit < 0) {
      *failed = 0;
      return 0;
    }
    *failed = 1;
    set_library_error(kHardwareError);
    set_error(context, kHardwareError);
  }
  // Written once the inner block has released the mutex; bit is declared outside that block for
  // this use.
  write_diagnostic(context, "%s", kFailureMessages[bit]);
  return -1;
}

void display_hardware_status(SarvContext* context) {
  // The lock stays held through the printing, which keeps sarvSetOutputFile from closing the
  // stream behind out in the meantime.
  std::lock_guard lock(context->mutex);
  const auto bits = static_cast<uint16_t>(context->in.hardware_failure);
  FILE* out = context->output;
  std::fputs("\n****************** Diagnostic materiel ******************\n", out);
  for (int k = 0; k < 8; ++k) {
    std::fputs(kStatusLabels[k], out);
    std::fputs(((bits >> k) & 1) ? "NOK\n" : "OK\n", out);
  }
  std::fputs("**************************************************************\n", out);
  std::fflush(out);
}

}  // namespace sarvon

namespace {

using sarvon::kIncorrectValue;
using sarvon::kWrongCommandMode;
using sarvon::with_context;

int fail(SarvContext* context, int32_t code) {
  sarvon::set_error(context, code);
  return -1;
}

// Writes values into an outgoing variable under the mutex and sends it.
template <typename F>
int send(SarvContext* context, int variable, F&& write) {
  // The lock spans the write and the request, so another thread taking the same mutex cannot
  // change the variable in between. Several callers already hold the mutex when they get here, so
  // its own thread must be able to lock it again.
  std::lock_guard lock(context->mutex);
  write(context->out);
  sarvon::request_send(context, variable);
  return 0;
}

// Copies values out of the incoming set under the mutex.
template <typename F>
int read_incoming(SarvContext* context, F&& copy) {
  // The whole copy runs under one lock, so values read together come from the same state of the
  // incoming set. object_count is read under that lock too and tells the copier how many rows to
  // take.
  std::lock_guard lock(context->mutex);
  copy(context->in, context->object_count);
  return 0;
}

int command_type(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return context->command_type;
}

bool finite_positive(float value) { return std::isfinite(value) && value > 0.0f; }

// Present, with count finite values.
bool finite_floats(const float* values, int count) {
  return values != nullptr && sarvon::all_finite(values, count);
}

// N comes from the destination array, and that many floats are read from the source. The source
// must therefore be at least as long as the destination; callers check its values with
// finite_floats beforehand.
template <size_t N>
void copy_floats(float (&to)[N], const float* from) {
  std::memcpy(to, from, sizeof(to));
}

// Stores the pose twice: in kept, from which the matching getter answers, and in the outgoing
// variable sent under number. A pose that is missing, not finite, or without a unit quaternion in
// the four floats from index 3 gives kIncorrectValue and changes neither copy.
int set_pose_setting(SarvContext* context, const float* pose, float (&kept)[7], float (&variable)[7], int number) {
  if (!finite_floats(pose, 7) || !sarvon::is_unit_quaternion(pose + 3)) return fail(context, kIncorrectValue);
  std::lock_guard lock(context->mutex);
  copy_floats(kept, pose);
  copy_floats(variable, pose);
  sarvon::request_send(context, number);
  return 0;
}

// Buttons are numbered from 1, so button n is bit n - 1: with buttons = 0x4000, button 15 reads
// (0x4000 >> 14) & 1 = 1. Numbers outside 1 to 16 are refused.
int get_button(SarvContext* context, int button, int* state) {
  if (state == nullptr || button < 1 || button > 16) return fail(context, kIncorrectValue);
  std::lock_guard lock(context->mutex);
  *state = (static_cast<uint16_t>(context->in.buttons) >> (button - 1)) & 1;
  return 0;
}

// The virtual-mechanism operations need command type 5.
template <typename F>
int with_mechanism(SarvContext* context, F&& body) {
  // The mode is tested before the body runs, so the body's own argument errors show only in
  // command type 5; in other modes even a null pointer is answered with kWrongCommandMode.
  return with_context(context, [&] {
    if (command_type(context) != 5) return fail(context, kWrongCommandMode);
    return body();
  });
}

// Shared by save, load and delete, which differ only in the variable number. They use the same
// outgoing name field, so the name is written and the request made under one lock.
int spline(SarvContext* context, const char* name, int variable) {
  return with_mechanism(context, [&] {
    if (name == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // Splines need mechanism type 1, as kept by sarvVmSetType; another type is refused before the
    // name field is touched.
    if (context->vm_type != 1) return fail(context, sarvon::kIncorrectVirtualMechanism);
    sarvon::copy_spline_name(name, context->out.spline_name, sarvon::kSplineNameLength);
    sarvon::request_send(context, variable);
    return 0;
  });
}

// Waits on a semaphore without a time limit; close and a lost connection
// end the wait with error 2.
int wait_unbounded(SarvContext* context, sarvon::SemaphoreRecord& semaphore) {
  // Both callers let go of the mutex before coming here; blocking with it held would stop other
  // threads that need the mutex for as long as the wait lasts.
  if (semaphore.take() != 0) return fail(context, sarvon::kCommunicationFailure);
  return 0;
}

}  // namespace

extern "C" {

// Ignores its context, so a null one is accepted, and a null gray gives -1 without an error code
// being recorded. The weights add up to 100 and are divided out again, so the result stays on the
// input's scale: (1, 1, 1) gives 1 and (255, 0, 0) about 76.2.
SARV_API int sarvConvertRGBToGrayscale(SarvContext*, float r, float g, float b, float* gray) {
  if (gray == nullptr) return -1;
  *gray = (29.9f * r + 58.7f * g + 11.4f * b) / 100.0f;
  return 0;
}

// Keeps a copy for sarvGetIndexingMode besides sending the mode. The outer lock makes both change
// together, and send locks the same mutex again inside it. Modes outside 0 to 5 change nothing.
SARV_API int sarvSetIndexingMode(SarvContext* context, int mode) {
  return with_context(context, [&] {
    if (mode < 0 || mode > 5) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->indexing_mode = mode;
    return send(context, 19, [&](sarvon::VariableSet& out) { out.indexing_mode = static_cast<char>(mode); });
  });
}

SARV_API int sarvGetIndexingMode(SarvContext* context, int* mode) {
  return with_context(context, [&] {
    if (mode == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *mode = context->indexing_mode;
    return 0;
  });
}

SARV_API int sarvSetTimeStep(SarvContext* context, float seconds) {
  return with_context(context, [&] {
    if (!finite_positive(seconds)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->time_step = seconds;
    return 0;
  });
}

SARV_API int sarvGetTimeStep(SarvContext* context, float* seconds) {
  return with_context(context, [&] {
    if (seconds == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *seconds = context->time_step;
    return 0;
  });
}

// Kept as watchdog_period, with no send requested from here. Values above 1.0e6 are refused along
// with zero, negative and non-finite ones; 1.0e6 itself passes.
SARV_API int sarvSetTimeoutValue(SarvContext* context, float seconds) {
  return with_context(context, [&] {
    if (!finite_positive(seconds) || seconds > 1.0e6f) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->watchdog_period = seconds;
    return 0;
  });
}

SARV_API int sarvGetTimeoutValue(SarvContext* context, float* seconds) {
  return with_context(context, [&] {
    if (seconds == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *seconds = context->watchdog_period;
    return 0;
  });
}

SARV_API int sarvSetDebugFlags(SarvContext* context, int flags) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    context->debug_flags = flags;
    return 0;
  });
}

SARV_API int sarvSetOutputFile(SarvContext* context, const char* path) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    // A null path skips the open and shares the null result of a failed open, so both lead to
    // stdout and the -1 below.
    FILE* file = path == nullptr ? nullptr : std::fopen(path, "w");
    // The file given before is ours to close.
    if (context->output != stdout && context->output != nullptr) std::fclose(context->output);
    // Even a call that fails has closed the former file, so output must move to stdout here rather
    // than keep pointing to a closed stream.
    context->output = file == nullptr ? stdout : file;
    if (file == nullptr) return fail(context, sarvon::kConfigFileNotFound);
    return 0;
  });
}

SARV_API int sarvGetTimeLastUpdate(SarvContext* context, int* microseconds) {
  return with_context(context, [&] {
    if (microseconds == nullptr) return fail(context, kIncorrectValue);
    // Both times are taken as 32-bit unsigned values, so the difference survives a wrap of the
    // counter: now = 0x10 and a stamp of 0xFFFFFFF0 give 0x20, that is 32 microseconds.
    const auto now = static_cast<uint32_t>(sarvon::get_time_us());
    std::lock_guard lock(context->mutex);
    *microseconds = static_cast<int>(now - static_cast<uint32_t>(context->in.time_stamp));
    return 0;
  });
}

SARV_API int sarvSetObservationFrame(SarvContext* context, const float* pose) {
  return with_context(context, [&] {
    return set_pose_setting(context, pose, context->observation_frame, context->out.observation_frame, 7);
  });
}

// Answers from the copy kept by the setter, so no message is needed. pose must have room for seven
// floats.
SARV_API int sarvGetObservationFrame(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    std::memcpy(pose, context->observation_frame, sizeof(context->observation_frame));
    return 0;
  });
}

SARV_API int sarvSetBaseFrame(SarvContext* context, const float* pose) {
  return with_context(context,
                      [&] { return set_pose_setting(context, pose, context->base_frame, context->out.base_frame, 9); });
}

SARV_API int sarvGetBaseFrame(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    std::memcpy(pose, context->base_frame, sizeof(context->base_frame));
    return 0;
  });
}

SARV_API int sarvSetObservationFrameSpeed(SarvContext* context, const float* twist) {
  return with_context(context, [&] {
    if (!finite_floats(twist, 6)) return fail(context, kIncorrectValue);
    return send(context, 8, [&](sarvon::VariableSet& out) { copy_floats(out.observation_frame_speed, twist); });
  });
}

SARV_API int sarvSetForceFactor(SarvContext* context, float factor) {
  return with_context(context, [&] {
    if (!finite_positive(factor)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->force_factor = factor;
    return send(context, 5, [&](sarvon::VariableSet& out) { out.force_factor = factor; });
  });
}

SARV_API int sarvGetForceFactor(SarvContext* context, float* factor) {
  return with_context(context, [&] {
    if (factor == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *factor = static_cast<float>(context->force_factor);
    return 0;
  });
}

SARV_API int sarvSetAbsolutePosition(SarvContext* context, const float* pose) {
  return with_context(context, [&] {
    if (!finite_floats(pose, 7)) return fail(context, kIncorrectValue);
    return send(context, 75, [&](sarvon::VariableSet& out) { copy_floats(out.absolute_position, pose); });
  });
}

SARV_API int sarvAddForce(SarvContext* context, const float* wrench) {
  return with_context(context, [&] {
    if (!finite_floats(wrench, 6)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // The second element counts in hundredths: {3, 1} gives 3.01 and passes, {3, 0} gives 3.0 and
    // is refused below.
    const double version = context->controller_version[0] + context->controller_version[1] / 100.0;
    // The code itself is the return value here, with no set_error, so the caller sees
    // kFunctionNotImplemented instead of -1. The cast gives the lambda the same int return type on
    // each path.
    if (version <= 3.0) return static_cast<int>(sarvon::kFunctionNotImplemented);
    return send(context, 80, [&](sarvon::VariableSet& out) { copy_floats(out.added_force, wrench); });
  });
}

// points holds seven floats for each object, of which the first three are checked and copied;
// values holds one float per object. Object 2 thus takes points[14] to points[16] and values[2].
SARV_API int sarvSetTexture(SarvContext* context, const float* points, const float* values, short word) {
  return with_context(context, [&] {
    if (points == nullptr || values == nullptr) return fail(context, kIncorrectValue);
    const int type = command_type(context);
    if (type == 0 || type == 1) return fail(context, kWrongCommandMode);
    // Held from reading the object count to the request, so the checks and the copies work with
    // the same count.
    std::lock_guard lock(context->mutex);
    const int count = context->object_count;
    // A point or value that is not finite writes nothing: a point gives error
    // 9; a value, outside 0..1 like any other, is returned as the result with
    // the error code as it was.
    for (int i = 0; i < count; ++i) {
      if (!sarvon::all_finite(points + 7 * i, 3)) return fail(context, kIncorrectValue);
    }
    if (!sarvon::all_finite(values, count)) return static_cast<int>(kIncorrectValue);
    // The range test and the copy share this loop: if values[1] is out of range, object 0 is
    // already in the outgoing set, but the return comes before the request below.
    for (int i = 0; i < count; ++i) {
      if (!(values[i] >= 0.0f && values[i] <= 1.0f)) return static_cast<int>(kIncorrectValue);
      std::memcpy(context->out.texture_point[i], points + 7 * i, 3 * sizeof(float));
      context->out.texture_value[i] = values[i];
    }
    context->out.texture_word = word;
    sarvon::request_send(context, 17);
    return 0;
  });
}

SARV_API int sarvSetFrictionForce(SarvContext* context, float x, float y, float z) {
  return with_context(context, [&] {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return fail(context, kIncorrectValue);
    return send(context, 62, [&](sarvon::VariableSet& out) {
      out.friction_force[0] = x;
      out.friction_force[1] = y;
      out.friction_force[2] = z;
    });
  });
}

SARV_API int sarvActiveSpeedControl(SarvContext* context, float a, float b) {
  return with_context(context, [&] {
    // Zero is allowed. The negated comparison also refuses NaN, for which >= is false; isfinite
    // then catches infinity.
    if (!(a >= 0.0f && b >= 0.0f) || !std::isfinite(a) || !std::isfinite(b)) return fail(context, kIncorrectValue);
    return send(context, 58, [&](sarvon::VariableSet& out) {
      out.speed_control = 1;
      // The arguments go out in reverse order: a call with a = 1 and b = 2 sends {2, 1}.
      out.speed_control_values[0] = b;
      out.speed_control_values[1] = a;
    });
  });
}

// Clears the flag that sarvActiveSpeedControl sets, but sends it under its own number, 59; the two
// stored values stay.
SARV_API int sarvDeactiveSpeedControl(SarvContext* context) {
  return with_context(context, [&] { return send(context, 59, [](sarvon::VariableSet& out) { out.speed_control = 0; }); });
}

SARV_API int sarvSaturateTorque(SarvContext* context, float a, float b) {
  return with_context(context, [&] {
    if (!finite_positive(a) || !finite_positive(b)) return fail(context, kIncorrectValue);
    return send(context, 53, [&](sarvon::VariableSet& out) {
      out.torque_saturation[0] = a;
      out.torque_saturation[1] = b;
    });
  });
}

SARV_API int sarvBeepOnLimit(SarvContext* context, int value) {
  return with_context(context, [&] { return send(context, 76, [&](sarvon::VariableSet& out) { out.beep_on_limit = value; }); });
}

SARV_API int sarvEnableForceFeedback(SarvContext* context, int value) {
  return with_context(context,
                      [&] { return send(context, 77, [&](sarvon::VariableSet& out) { out.force_feedback = value; }); });
}

SARV_API int sarvForceShiftButton(SarvContext* context, int value) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    // Only the major number counts, so 3.0 passes here while sarvAddForce refuses it. The code is
    // again the return value itself, without set_error.
    if (context->controller_version[0] < 3) return static_cast<int>(sarvon::kFunctionNotImplemented);
    return send(context, 79, [&](sarvon::VariableSet& out) { out.forced_shift_button = value; });
  });
}

SARV_API int sarvGenerateDebugFile(SarvContext* context) {
  // With an empty writer the request is the whole command: variable 63 is sent without changing
  // the outgoing set.
  return with_context(context, [&] { return send(context, 63, [](sarvon::VariableSet&) {}); });
}

SARV_API int sarvTrajRecordStart(SarvContext* context) {
  return with_context(context, [&] { return send(context, 35, [](sarvon::VariableSet& out) { out.trajectory_record = 1; }); });
}

SARV_API int sarvTrajRecordStop(SarvContext* context) {
  return with_context(context, [&] { return send(context, 35, [](sarvon::VariableSet& out) { out.trajectory_record = 0; }); });
}

SARV_API int sarvTrajSetSamplingTimeStep(SarvContext* context, float dt, int* samples) {
  return with_context(context, [&] {
    int32_t count = 0;
    if (samples == nullptr || !sarvon::sampling_count(dt, count)) return fail(context, kIncorrectValue);
    send(context, 36, [&](sarvon::VariableSet& out) { out.trajectory_time_step = dt; });
    *samples = count;
    return 0;
  });
}

// Copies one row per object, so the caller's buffer must have room for object_count rows of the
// width of in.physical_pose. The avatar poses and physical speeds follow the same rule.
SARV_API int sarvGetPhysicalPosition(SarvContext* context, float* poses) {
  return with_context(context, [&] {
    if (poses == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(poses, in.physical_pose, static_cast<size_t>(n) * sizeof(in.physical_pose[0]));
    });
  });
}

SARV_API int sarvGetAvatarPosition(SarvContext* context, float* poses) {
  return with_context(context, [&] {
    if (poses == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(poses, in.avatar_pose, static_cast<size_t>(n) * sizeof(in.avatar_pose[0]));
    });
  });
}

SARV_API int sarvGetPhysicalSpeed(SarvContext* context, float* twists) {
  return with_context(context, [&] {
    if (twists == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(twists, in.physical_speed, static_cast<size_t>(n) * sizeof(in.physical_speed[0]));
    });
  });
}

SARV_API int sarvGetCenterSphere(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context,
                         [&](const sarvon::VariableSet& in, int) { std::memcpy(pose, in.center_sphere, sizeof(in.center_sphere)); });
  });
}

SARV_API int sarvGetAxisOfRotation(SarvContext* context, float* axis) {
  return with_context(context, [&] {
    if (axis == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      std::memcpy(axis, in.axis_of_rotation, sizeof(in.axis_of_rotation));
    });
  });
}

// Channels are numbered 1 to 3 and read from adc[0] to adc[2]; the range test is what keeps the
// index inside those.
SARV_API int sarvGetADC(SarvContext* context, int index, float* value) {
  return with_context(context, [&] {
    if (value == nullptr || index < 1 || index > 3) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) { *value = in.adc[index - 1]; });
  });
}

// The movement sits at indexes 1 and 2 of the trackball array, between the button values at 0, 3,
// 4 and 5 that sarvGetTrackballButton reads.
SARV_API int sarvGetTrackball(SarvContext* context, int* x, int* y) {
  return with_context(context, [&] {
    if (x == nullptr || y == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *x = in.trackball[1];
      *y = in.trackball[2];
    });
  });
}

SARV_API int sarvGetTrackballButton(SarvContext* context, int* b1, int* b2, int* b3, int* b4) {
  return with_context(context, [&] {
    if (b1 == nullptr || b2 == nullptr || b3 == nullptr || b4 == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *b1 = in.trackball[0];
      *b2 = in.trackball[3];
      *b3 = in.trackball[4];
      *b4 = in.trackball[5];
    });
  });
}

SARV_API int sarvGetMouseState(SarvContext* context, int* mode, int* left, int* right) {
  return with_context(context, [&] {
    if (mode == nullptr || left == nullptr || right == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *mode = in.mouse_mode;
      *left = in.mouse_left;
      *right = in.mouse_right;
    });
  });
}

// Tests bit 16 of the status word: 0x00010000 gives 1. alarm_word does not clear that bit, so it
// shows in the alarm as well.
SARV_API int sarvGetPowerOn(SarvContext* context, int* on) {
  return with_context(context, [&] {
    if (on == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context,
                         [&](const sarvon::VariableSet& in, int) { *on = (static_cast<uint32_t>(in.status) >> 16) & 1; });
  });
}

SARV_API int sarvIsInShiftPosition(SarvContext* context, int* shifted) {
  return with_context(context, [&] {
    if (shifted == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(
        context, [&](const sarvon::VariableSet& in, int) { *shifted = (static_cast<uint32_t>(in.status) >> 19) & 1; });
  });
}

// Returns the low 14 bits as a mask rather than a yes or no: status 0x00010005 gives 5, that is
// bits 0 and 2. These are bits that alarm_word removes.
SARV_API int sarvIsInBounds(SarvContext* context, int* bounds) {
  return with_context(context, [&] {
    if (bounds == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) { *bounds = in.status & 0x3FFF; });
  });
}

// overrun comes from the context rather than the incoming set, but it is read inside the copier
// and so under the same lock as the status.
SARV_API int sarvGetAlarm(SarvContext* context, int* alarm) {
  return with_context(context, [&] {
    if (alarm == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context,
                         [&](const sarvon::VariableSet& in, int) { *alarm = sarvon::alarm_word(in.status, context->overrun); });
  });
}

SARV_API int sarvGetButton(SarvContext* context, int button, int* state) {
  return with_context(context, [&] { return get_button(context, button, state); });
}

// The Dead-man switch is button 15, the emergency stop button 16.
SARV_API int sarvGetDeadMan(SarvContext* context, int* state) {
  return with_context(context, [&] { return get_button(context, 15, state); });
}

SARV_API int sarvGetEmergencyStop(SarvContext* context, int* state) {
  return with_context(context, [&] { return get_button(context, 16, state); });
}

// A set failure bit makes the call return -1 as well as *failed = 1, so -1 alone does not mean a
// refused argument.
SARV_API int sarvGetError(SarvContext* context, int* failed) {
  return with_context(context, [&] {
    if (failed == nullptr) return fail(context, kIncorrectValue);
    return sarvon::hardware_error(context, failed);
  });
}

SARV_API int sarvDisplayHardwareStatus(SarvContext* context, int) {
  return with_context(context, [&] {
    sarvon::display_hardware_status(context);
    return 0;
  });
}

// Arms the wait under the mutex, then blocks without it and with no time limit. The context holds
// one awaited button, so a second wait on the same context replaces the first one's number.
SARV_API int sarvWaitPressButton(SarvContext* context, int button) {
  return with_context(context, [&] {
    if (button < 1 || button > 16) return fail(context, kIncorrectValue);
    {
      // Only a press after this call counts: start from the button's state now.
      std::lock_guard lock(context->mutex);
      // Takes away a signal left over from before, which would otherwise end the new wait at once.
      context->button.try_take();
      context->button_awaited = button;
      context->button_previous = (static_cast<uint16_t>(context->in.buttons) >> (button - 1)) & 1;
      context->button_waiting = 1;
    }
    const int result = wait_unbounded(context, context->button);
    std::lock_guard lock(context->mutex);
    context->button_waiting = 0;
    return result;
  });
}

// The kept vm_active is what sarvVmWaitUpperBound tests later, so it changes under the same lock
// as the sent value. Activation and deactivation both use variable 27.
SARV_API int sarvVmActivate(SarvContext* context) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    context->vm_active = 1;
    return send(context, 27, [](sarvon::VariableSet& out) { out.vm_active = 1; });
  });
}

SARV_API int sarvVmDeactivate(SarvContext* context) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    context->vm_active = 0;
    return send(context, 27, [](sarvon::VariableSet& out) { out.vm_active = 0; });
  });
}

// The kept type decides later calls: the spline requests need 1, and sarvVmWaitUpperBound accepts
// 0 or 1.
SARV_API int sarvVmSetType(SarvContext* context, int type) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    context->vm_type = type;
    return send(context, 28, [&](sarvon::VariableSet& out) { out.vm_type = static_cast<char>(type); });
  });
}

SARV_API int sarvVmSetParameter(SarvContext* context) {
  return with_mechanism(context, [] { return 0; });
}

SARV_API int sarvVmSetBaseFrame(SarvContext* context, const float* pose) {
  return with_mechanism(context, [&] {
    if (!finite_floats(pose, 7)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    if (context->command_type_set == 0) return fail(context, sarvon::kWrongMoment);
    return send(context, 32, [&](sarvon::VariableSet& out) { copy_floats(out.vm_base_frame, pose); });
  });
}

// Asks for variable 32 through read_request instead of answering from a kept copy as
// sarvGetBaseFrame does.
SARV_API int sarvVmGetBaseFrame(SarvContext* context, float* pose) {
  return with_mechanism(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    // The reading lands in a local array first, so the caller's pose changes only if the request
    // succeeded.
    float frame[7];
    if (!sarvon::read_request(context, 32,
                              [&](const sarvon::VariableSet& in) { std::memcpy(frame, in.vm_base_frame, sizeof(frame)); })) {
      return -1;
    }
    std::memcpy(pose, frame, sizeof(frame));
    return 0;
  });
}

// Takes ten finite floats. Lower and upper bounds go out separately, as variables 33 and 34, and
// are not compared with each other here.
SARV_API int sarvVmSetMinArtiBounds(SarvContext* context, const float* bounds) {
  return with_mechanism(context, [&] {
    if (!finite_floats(bounds, 10)) return fail(context, kIncorrectValue);
    return send(context, 33, [&](sarvon::VariableSet& out) { copy_floats(out.vm_min_bounds, bounds); });
  });
}

SARV_API int sarvVmSetMaxArtiBounds(SarvContext* context, const float* bounds) {
  return with_mechanism(context, [&] {
    if (!finite_floats(bounds, 10)) return fail(context, kIncorrectValue);
    return send(context, 34, [&](sarvon::VariableSet& out) { copy_floats(out.vm_max_bounds, bounds); });
  });
}

SARV_API int sarvVmSetDefaultToCartesianPosition(SarvContext* context) {
  return with_mechanism(context, [&] { return send(context, 42, [](sarvon::VariableSet& out) { out.vm_default_mode = 0; }); });
}

SARV_API int sarvVmSetDefaultToTransparentMode(SarvContext* context) {
  return with_mechanism(context, [&] { return send(context, 42, [](sarvon::VariableSet& out) { out.vm_default_mode = 1; }); });
}

SARV_API int sarvVmSetBaseFrameToCurrentFrame(SarvContext* context) {
  return with_mechanism(context, [&] { return send(context, 43, [](sarvon::VariableSet&) {}); });
}

SARV_API int sarvVmSetRobotMode(SarvContext* context, int mode) {
  return with_mechanism(context, [&] { return send(context, 45, [&](sarvon::VariableSet& out) { out.vm_robot_mode = mode; }); });
}

SARV_API int sarvVmSaveCurrentSpline(SarvContext* context, const char* name) { return spline(context, name, 46); }
SARV_API int sarvVmLoadSpline(SarvContext* context, const char* name) { return spline(context, name, 47); }
SARV_API int sarvVmDeleteSpline(SarvContext* context, const char* name) { return spline(context, name, 48); }

// The checks, the clearing of the semaphore and the request happen in one locked block whose end
// releases the mutex; the unbounded wait follows outside it.
SARV_API int sarvVmWaitUpperBound(SarvContext* context) {
  return with_mechanism(context, [&] {
    {
      std::lock_guard lock(context->mutex);
      if (context->vm_type != 0 && context->vm_type != 1) return fail(context, sarvon::kIncorrectVirtualMechanism);
      if (context->vm_active == 0) return fail(context, sarvon::kWrongMoment);
      // An arrival from before the request is no answer to it.
      context->upper_bound.try_take();
      sarvon::request_send(context, 49);
    }
    return wait_unbounded(context, context->upper_bound);
  });
}

// Prepares the collection that sarvVmGetTrajSamples later waits for and copies, so this call has
// to come first. A number outside 1 to kTrajectorySamples leaves the present collection untouched.
SARV_API int sarvVmStartTrajSampling(SarvContext* context, int samples) {
  return with_mechanism(context, [&] {
    if (samples < 1 || samples > sarvon::kTrajectorySamples) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->sample.try_take();
    context->in.trajectory_samples_wanted = samples;
    // Reset before the request and under the same lock, so the count for the new run starts at
    // zero.
    context->in.trajectory_samples_received = 0;
    return send(context, 30, [&](sarvon::VariableSet& out) { out.trajectory_samples_wanted = samples; });
  });
}

// Waits, then copies seven floats per wanted sample, so the buffer must be sized for the number
// given to sarvVmStartTrajSampling: 3 samples take 21 floats, or 84 bytes.
SARV_API int sarvVmGetTrajSamples(SarvContext* context, float* samples) {
  return with_mechanism(context, [&] {
    if (samples == nullptr) return fail(context, kIncorrectValue);
    const sarvon::Timings t = sarvon::timings();
    auto progress = [context](int32_t& wanted) {
      std::lock_guard lock(context->mutex);
      wanted = std::clamp(context->in.trajectory_samples_wanted, 0, sarvon::kTrajectorySamples);
      return context->in.trajectory_samples_received;
    };
    int32_t wanted = 0;
    if (progress(wanted) < wanted) {
      // A timeout here gives -1 with nothing copied. This first wait has its own limit, apart from
      // the one between samples.
      if (context->sample.take_timeout(t.trajectory_first_wait) != 0) return -1;
      for (int i = 1; i < wanted && progress(wanted) < wanted; ++i) {
        // A later timeout just ends the waiting. The copy still covers the wanted number of rows
        // and the call returns 0, so 0 does not prove that each sample arrived.
        if (context->sample.take_timeout(t.trajectory_next_wait) != 0) break;
      }
    }
    std::lock_guard lock(context->mutex);
    // Read afresh under the lock that also covers the copy, since the number may have changed
    // since the last wait. The lower clamp keeps a negative count from turning into a huge size_t.
    wanted = std::clamp(context->in.trajectory_samples_wanted, 0, sarvon::kTrajectorySamples);
    std::memcpy(samples, context->in.trajectory_samples, static_cast<size_t>(wanted) * 7 * sizeof(float));
    return 0;
  });
}

}  // extern "C"
