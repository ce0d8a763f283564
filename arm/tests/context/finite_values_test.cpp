// Every export that keeps a float or puts it on the wire refuses one that is
// not finite: -1 with error 9, nothing sent to the controller, the setting as
// it was. Checked for each float position of each export, with two objects.
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "arm_fixture.h"

using namespace armtest;

namespace {

using Floats = std::vector<float>;

// The context's fields that a call would change, read under its mutex.
template <typename F>
Floats kept(SarvContext* c, F&& pick) {
  // The mutex is held while pick runs, so the fields in one snapshot belong to the same moment. It
  // is released on return, and the caller then compares plain copies.
  std::lock_guard lock(c->mutex);
  Floats out;
  pick(*c, out);
  return out;
}
// N is deduced from the field, so a snapshot follows the array's size by itself. This overload has
// to stand above the two-dimensional one, which calls it: argument-dependent lookup would search
// namespace std for these types and not find it here.
template <size_t N>
void add(Floats& out, const float (&values)[N]) {
  out.insert(out.end(), values, values + N);
}
// Rows are appended one after the other, object 0 first, so two poses of 7 floats become 14 values
// in the same order as the arguments of the export.
template <size_t N, size_t M>
void add(Floats& out, const float (&rows)[N][M]) {
  for (const auto& row : rows) add(out, row);
}
// Takes the scalars: counts, flags and floating-point fields convert to double on the way in, so a
// true flag is stored as 1. The cast to float drops digits past its 24-bit mantissa, which matters
// for comparison only if two large values differ by less than that.
void add(Floats& out, double value) { out.push_back(static_cast<float>(value)); }

// A getter's floats, beside the kept fields.
Floats got(int (*getter)(SarvContext*, float*), SarvContext* c, size_t count) {
  // The fill value makes an element that the getter leaves unwritten recognisable. The count must
  // match what the getter writes for two objects, 14 for one frame of 7 floats per object, because
  // the getter receives a bare pointer and no length.
  Floats out(count, -12345.0f);
  EXPECT_EQ(getter(c, out.data()), 0);
  return out;
}
// Joins two snapshots into one vector to compare. In got(...) + kept(...) the compiler may
// evaluate either side first, and kept lets go of the mutex before the join, so the two halves are
// separate readings of a context that should be at rest.
Floats operator+(Floats a, const Floats& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives SetPeriodicFunction a non-null function. The loop is not started in this test, so the
// address is what counts.
int no_call(SarvContext*, void*) { return 0; }

// One row of the table, used twice by the test: first with one position of valid replaced by a bad
// value, then with valid as it stands. The valid values must therefore be accepted under
// command_type and must also leave setting different from what it was after SetUp, or the closing
// check of the test fails. When kinds is given it needs one character per element of valid.
struct FloatExport {
  const char* name;
  int command_type;  // set before the calls; 0 leaves the type of the open
  Floats valid;      // arguments the export accepts
  // Per float position: e refused with -1 and error 9; v refused as a value
  // outside its range (the result 9, the error code unchanged); - not used.
  // Empty: every position is e.
  std::string kinds;
  std::function<int(SarvContext*, const Floats&)> call;
  // Snapshots are compared with ==, and NaN is unequal to itself, so a watched field holding NaN
  // would fail the comparison even when nothing changed. That is also how a NaN that slipped into
  // the context is noticed.
  std::function<Floats(SarvContext*)> setting;
  int variable;                                        // what an accepted call sends; 0 when it only keeps the value
  // Its result must be 0 or the test stops in SetUp. The default lets the other rows leave it out.
  std::function<int(SarvContext*)> prepare = nullptr;  // run once after the command type
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FloatExport. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FloatExport& e, std::ostream* os) { *os << e.name; }

// Two components of this size give a quaternion of norm 1 (0.5 + 0.5), a quarter turn about the
// axis of the first one when the other is the last component. Variables of one source file are
// initialised in order, so it must stay above the table that copies it.
const float kS = std::sqrt(0.5f);

const FloatExport kExports[] = {
    {"SetPeriodicFunction",
     0,
     {0.002f},
     "",
     [](SarvContext* c, const Floats& v) {
       // The export writes the rounded period back through the pointer, so it gets a local and the
       // argument vector stays as the test built it. The valid 0.002 s is 2.048 steps of 1/1024 s
       // and becomes 2 ticks.
       float period = v[0];
       return sarvSetPeriodicFunction(c, no_call, &period, nullptr);
     },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.loop.ticks);
         add(out, k.loop.period_us);
         // The pointer itself is not comparable as a float, so whether a function is set is
         // recorded as 1 or 0. A refused call that had stored the function before testing the
         // period would show here.
         add(out, k.loop.function != nullptr);
       });
     },
     0},
    {"SetSpeedFactor",
     0,
     {0.5f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetSpeedFactor(c, v[0]); },
     [](SarvContext* c) { return got(sarvGetSpeedFactor, c, 1); },
     0},
    {"SetPosition",
     3,
     {0.1f, 0, 0, 0, 0, 0, 1, 0.2f, 0, 0, 0, 0, kS, kS},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetPosition(c, v.data()); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.out.pose);
         // Watched beside the pose because a call that marks commanding as started before it tests
         // its arguments would leave the pose alone and still change the context.
         add(out, k.settings.commanding_started);
       });
     },
     14},
    {"SetSpeed",
     4,
     {0.01f, 0, 0, 0, 0, 0.1f, 0, 0.02f, 0, 0.1f, 0, 0},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetSpeed(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.speed); }); },
     15,
     // Speeds are converted at the target pose.
     [](SarvContext* c) {
       // Both poses lie 0.1 from the origin without rotation, and each object's valid speed turns
       // at 0.1 about an axis at right angles to that offset. Moving the speed between origins
       // therefore shifts its linear part by 0.1 * 0.1 = 0.01, and the conversion has something to
       // do.
       const float poses[14] = {0.1f, 0, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 0, 0, 1};
       return sarvSetPosition(c, poses);
     }},
    {"SetForce",
     3,
     {1, 2, 3, 0.1f, 0.2f, 0.3f, 4, 5, 6, 0.4f, 0.5f, 0.6f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetForce(c, v.data()); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.out.force);
         add(out, k.settings.commanding_started);
       });
     },
     16},
    {"SetTextureForce",
     3,
     {1, 2, 3, 0.1f, 0.2f, 0.3f, 4, 5, 6, 0.4f, 0.5f, 0.6f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetTextureForce(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.texture_force); }); },
     18},
    {"SetCatchFrame",
     0,
     {0, 0, 0.1f, 0, 0, kS, kS, 0, 0, 0.2f, 0, 0, 0, 1},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetCatchFrame(c, v.data()); },
     [](SarvContext* c) {
       // The value the getter reports and the outgoing copy are both watched, so a call that
       // changed one of them before refusing would be noticed whichever it was. The 14 is 7 floats
       // for each of the two objects.
       return got(sarvGetCatchFrame, c, 14) + kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.catch_frame); });
     },
     10},
    {"SetTimeStep",
     0,
     {0.01f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetTimeStep(c, v[0]); },
     [](SarvContext* c) { return got(sarvGetTimeStep, c, 1); },
     0},
    {"SetTimeoutValue",
     0,
     {1.5f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetTimeoutValue(c, v[0]); },
     [](SarvContext* c) { return got(sarvGetTimeoutValue, c, 1); },
     0},
    {"SetObservationFrame",
     0,
     {1, 2, 3, 0, 0, kS, kS},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetObservationFrame(c, v.data()); },
     [](SarvContext* c) {
       // The frame is one for the whole context and not one per object, hence 7 floats although
       // two objects are open.
       return got(sarvGetObservationFrame, c, 7) +
              kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.observation_frame); });
     },
     7},
    {"SetBaseFrame",
     0,
     {1, 2, 3, 0, kS, 0, kS},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetBaseFrame(c, v.data()); },
     [](SarvContext* c) {
       return got(sarvGetBaseFrame, c, 7) + kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.base_frame); });
     },
     9},
    {"SetObservationFrameSpeed",
     0,
     {1, 2, 3, 4, 5, 6},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetObservationFrameSpeed(c, v.data()); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.observation_frame_speed); });
     },
     8},
    {"SetAbsolutePosition",
     0,
     {1, 2, 3, 0, 0, 0, 1},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetAbsolutePosition(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.absolute_position); }); },
     75},
    {"SetForceFactor",
     0,
     {0.25f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetForceFactor(c, v[0]); },
     [](SarvContext* c) {
       return got(sarvGetForceFactor, c, 1) +
              kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.force_factor); });
     },
     5},
    {"AddForce",
     0,
     {1, 2, 3, 4, 5, 6},
     "",
     [](SarvContext* c, const Floats& v) { return sarvAddForce(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.added_force); }); },
     80},
    // Per object a point (7 floats, the first 3 used), then one value per object.
    {"SetTexture",
     4,
     {0.1f, 0.2f, 0.3f, 9, 9, 9, 9, 0.4f, 0.5f, 0.6f, 9, 9, 9, 9, 0.25f, 0.75f},
     "eee----eee----vv",
     [](SarvContext* c, const Floats& v) { return sarvSetTexture(c, v.data(), v.data() + 14, 7); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         // Point, value and word are watched together because the export fills them from two
         // argument arrays. A point accepted before a bad value is found, or the reverse, would
         // leave them half changed.
         add(out, k.out.texture_point);
         add(out, k.out.texture_value);
         add(out, k.out.texture_word);
       });
     },
     17},
    {"SetFrictionForce",
     0,
     {1, 2, 3},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSetFrictionForce(c, v[0], v[1], v[2]); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.friction_force); }); },
     62},
    {"ActiveSpeedControl",
     0,
     {0.5f, 2},
     "",
     [](SarvContext* c, const Floats& v) { return sarvActiveSpeedControl(c, v[0], v[1]); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.out.speed_control);
         add(out, k.out.speed_control_values);
       });
     },
     58},
    {"SaturateTorque",
     0,
     {1.5f, 2.5f},
     "",
     [](SarvContext* c, const Floats& v) { return sarvSaturateTorque(c, v[0], v[1]); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.torque_saturation); }); },
     53},
    {"TrajSetSamplingTimeStep",
     0,
     {0.02f},
     "",
     [](SarvContext* c, const Floats& v) {
       // Gives the third argument somewhere to point. What ends up in it is not examined.
       int samples = 0;
       return sarvTrajSetSamplingTimeStep(c, v[0], &samples);
     },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.trajectory_time_step); }); },
     36},
    {"VmSetBaseFrame",
     5,
     {0.5f, 0, 0, 0, 0, 0, 1},
     "",
     [](SarvContext* c, const Floats& v) { return sarvVmSetBaseFrame(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.vm_base_frame); }); },
     32},
    {"VmSetMinArtiBounds",
     5,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     "",
     [](SarvContext* c, const Floats& v) { return sarvVmSetMinArtiBounds(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.vm_min_bounds); }); },
     33},
    {"VmSetMaxArtiBounds",
     5,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     "",
     [](SarvContext* c, const Floats& v) { return sarvVmSetMaxArtiBounds(c, v.data()); },
     [](SarvContext* c) { return kept(c, [](SarvContext& k, Floats& out) { add(out, k.out.vm_max_bounds); }); },
     34},
    // Mass, then the inertia row by row.
    {"AttachVO",
     5,
     {2, 1, 0, 0, 0, 1, 0, 0, 0, 1},
     "",
     [](SarvContext* c, const Floats& v) { return sarvAttachVO(c, v[0], v.data() + 1); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         // An attach touches bookkeeping as well as outgoing fields. Counting the object as
         // attached, or leaving an attach pending, after a refused mass or inertia would show in
         // these two even if the outgoing values were untouched.
         add(out, k.settings.attached_count);
         add(out, k.settings.attach_pending);
         add(out, k.out.vo_switch);
         add(out, k.out.vo_stiffness);
         add(out, k.out.vo_damping);
       });
     },
     2},
    {"AttachVOAvatar",
     5,
     {2, 1, 0, 0, 0, 1, 0, 0, 0, 1},
     "",
     [](SarvContext* c, const Floats& v) { return sarvAttachVOAvatar(c, v[0], v.data() + 1); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.settings.attached_count);
         add(out, k.settings.attach_pending);
         // The avatar has its own switch, while stiffness and damping are the same fields that the
         // plain attach uses.
         add(out, k.out.avatar_switch);
         add(out, k.out.vo_stiffness);
         add(out, k.out.vo_damping);
       });
     },
     2},
    // Stiffness, then damping.
    {"AttachQSVO",
     5,
     {10, 10, 10, 100, 100, 100, 1, 1, 1, 2, 2, 2},
     "",
     [](SarvContext* c, const Floats& v) { return sarvAttachQSVO(c, v.data(), v.data() + 6); },
     [](SarvContext* c) {
       return kept(c, [](SarvContext& k, Floats& out) {
         add(out, k.settings.attached_count);
         add(out, k.settings.attach_pending);
         add(out, k.out.vo_switch);
         // Stiffness and damping come as two arrays in one call, so both are watched: a bad
         // damping must not leave a new stiffness behind.
         add(out, k.out.vo_stiffness);
         add(out, k.out.vo_damping);
       });
     },
     2},
};

// No row of the table uses this number as its variable, so the marker cannot be mistaken for
// something the tested export sent.
constexpr int kMarker = 76;  // sarvBeepOnLimit

// Brings an opened arm to the state in which the row's call would succeed, then empties the log,
// so that what the test sees afterwards comes from the calls under test.
struct NotFinite : OpenedArm, ::testing::WithParamInterface<FloatExport> {
  void SetUp() override {
    // Two objects, and a controller new enough for the added force.
    open({.objects = 2, .version_major = 3, .version_minor = 10});
    if (arm == nullptr) return;
    if (GetParam().command_type != 0) {
      // The exports that command check the mode as well as the values. Under the wrong type a call
      // would be refused for its mode and say nothing about the bad float.
      ASSERT_EQ(sarvSetCommandType(arm, GetParam().command_type), 0);
    }
    if (GetParam().prepare) {
      ASSERT_EQ(GetParam().prepare(arm), 0);
    }
    // Everything sent so far has arrived once the marker has.
    ASSERT_EQ(sarvBeepOnLimit(arm, 1), 0);
    ASSERT_TRUE(controller->wait_for(kMarker, 5s));
    // Has to follow the arrival of the marker. Otherwise variable 24 from setting the command
    // type, or 14 from the preparing pose, could still be in the log and spoil the comparison of
    // sent variables.
    controller->clear_log();
  }
  // What the library sent since the log was cleared, apart from its stamp.
  std::set<int> sent_variables() {
    // A set, because repeats of a variable do not matter here, just which ones occurred.
    std::set<int> seen;
    for (const auto& frame : controller->log()) {
      if (!frame.from_library) continue;
      for (const auto& record : frame.records) {
        if (record.variable != 1) seen.insert(record.variable);
      }
    }
    return seen;
  }
};

// Tries three bad values at each checked position, one position at a time, and then proves with
// the untouched arguments that the refusals were due to those values. SetPosition makes 14 * 3 =
// 42 refused calls; SetTexture, with 8 of its 16 positions checked, makes 24.
TEST_P(NotFinite, IsRefusedSendingAndChangingNothing) {
  const FloatExport& e = GetParam();
  const Floats before = e.setting(arm);
  int refused = 0;
  for (size_t position = 0; position < e.valid.size(); ++position) {
    // at() throws when kinds is shorter than valid, so a row with a missing character fails
    // instead of skipping a position. In SetTexture position 4 is '-', an unused float of the
    // first point, and position 14 is 'v'.
    const char kind = e.kinds.empty() ? 'e' : e.kinds.at(position);
    if (kind == '-') continue;
    // The three take different ways through a range check: NaN makes every ordered comparison
    // false, and each infinity passes a bound on the opposite side.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY}) {
      // Starts again from the valid arguments, so a refusal can be due to this position alone.
      Floats args = e.valid;
      args[position] = bad;
      sarvGetErrorCode(arm);  // starts from no error
      const int result = e.call(arm, args);
      if (kind == 'v') {
        EXPECT_EQ(result, sarvon::kIncorrectValue) << "position " << position << " value " << bad;
        EXPECT_EQ(sarvGetErrorCode(arm), 0) << "position " << position << " value " << bad;
      } else {
        EXPECT_EQ(result, -1) << "position " << position << " value " << bad;
        EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue) << "position " << position << " value " << bad;
      }
      EXPECT_EQ(e.setting(arm), before) << "position " << position << " value " << bad;
      ++refused;
    }
  }
  // Guards against a row that checks nothing, such as one with an empty valid or with '-'
  // throughout, which would otherwise pass the loop unnoticed.
  EXPECT_GT(refused, 0);
  // Whatever a refused call had flagged would travel with the marker.
  ASSERT_EQ(sarvBeepOnLimit(arm, 1), 0);
  ASSERT_TRUE(controller->wait_for(kMarker, 5s));
  EXPECT_EQ(sent_variables(), std::set<int>{kMarker});

  // The same call with finite values goes through and changes what was watched.
  sarvGetErrorCode(arm);
  // If this fails, the row was refused for another reason than its bad values, such as a wrong
  // command type, and the refusals above prove nothing. The error code is printed to tell which.
  ASSERT_EQ(e.call(arm, e.valid), 0) << sarvGetErrorCode(arm);
  EXPECT_NE(e.setting(arm), before);
  // Rows with 0 keep their value in the context without a variable of their own to wait for.
  if (e.variable != 0) {
    EXPECT_TRUE(controller->wait_for(e.variable, 5s));
  }
  EXPECT_TRUE(controller->violations().empty());
}

// The row's name becomes the last part of the test name, so names must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryFloatExport, NotFinite, ::testing::ValuesIn(kExports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
