// The 80 shared variables of the controller and their XDR codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarvon {

constexpr int kVariableCount = 80;
constexpr int kObjectSlots = 2;
constexpr int kTrajectorySamples = 3000;
constexpr int kSplineNameLength = 32;

// One image of every controller variable, in the wire types. The numbers in the
// comments are the variable numbers.
struct VariableSet {
  int32_t time_stamp;                     // 1
  float vo_stiffness[kObjectSlots][6];    // 2
  float vo_damping[kObjectSlots][6];      // 3
  float speed_factor;                     // 4
  float force_factor;                     // 5
  float observation_frame[7];             // 7
  float observation_frame_speed[6];       // 8
  float base_frame[7];                    // 9
  float catch_frame[7];                   // 10
  int32_t vo_switch;                      // 11
  float unused_12;                        // 12
  float unused_13[9];                     // 13
  float pose[kObjectSlots][7];            // 14
  float speed[kObjectSlots][6];           // 15
  float force[kObjectSlots][6];           // 16
  float texture_point[kObjectSlots][3];   // 17
  float texture_value[kObjectSlots];      // 17
  int16_t texture_word;                   // 17
  float texture_force[kObjectSlots][6];   // 18
  char indexing_mode;                     // 19
  int16_t read_request;                   // 20
  int16_t hardware_failure;               // 21
  int16_t buttons;                        // 22
  int32_t avatar_switch;                  // 23
  char command_type;                      // 24
  char power_on;                          // 25
  char vm_active;                         // 27
  char vm_type;                           // 28
  int32_t trajectory_samples_wanted;      // 30
  float vm_base_frame[7];                 // 32
  float vm_min_bounds[10];                // 33
  float vm_max_bounds[10];                // 34
  char trajectory_record;                 // 35
  float trajectory_time_step;             // 36
  int32_t controller_version[2];          // 38
  float physical_pose[kObjectSlots][7];   // 39
  float avatar_pose[kObjectSlots][7];     // 40
  int32_t vm_default_mode;                // 42
  int32_t vm_robot_mode;                  // 45
  char spline_name[kSplineNameLength];    // 46, 47, 48
  int32_t control_connection;             // 50
  float physical_speed[kObjectSlots][6];  // 51
  int32_t object_count;                   // 52
  float torque_saturation[2];             // 53
  int32_t status;                         // 54
  float speed_limits[2];                  // 56
  int32_t speed_control;                  // 58, 59
  float speed_control_values[2];          // 58
  int32_t mouse_mode;                     // 60
  float mouse_x;                          // 60
  float mouse_y;                          // 60
  int32_t mouse_left;                     // 60
  int32_t mouse_right;                    // 60
  float friction_force[3];                // 62
  float center_sphere[7];                 // 64
  float axis_of_rotation[3];              // 65
  float adc[3];                           // 66
  int32_t trackball[6];                   // 67
  float absolute_position[7];             // 75
  int32_t beep_on_limit;                  // 76
  int32_t force_feedback;                 // 77
  int32_t api_version[2];                 // 78
  int32_t forced_shift_button;            // 79
  float added_force[6];                   // 80

  // Trajectory samples of variable 29 (incoming set only; owned by the context).
  float (*trajectory_samples)[7];
  int32_t trajectory_samples_received;

  int32_t changed[kVariableCount + 1];  // index 0 unused
  int32_t send_request;
  uint8_t coding_variable;
};

// Number of object groups that the codec repeats for a set: the set's object
// count bounded to 1..2, whatever the peer sent in variable 52.
int coded_object_count(const VariableSet& set);

// Number of 4-byte units variable v takes on the wire for n objects, or -1
// for a number outside 1..80.
int variable_unit_count(int variable, int objects);

// Direction 1 encodes every flagged variable (80 down to 1) into buffer and
// returns the payload length; direction 0 decodes size bytes and returns the
// bytes consumed. Any failure gives -1.
int code_variable_set(int direction, VariableSet& set, uint8_t* buffer, int size);

// Encodes the flagged variables that fit into capacity bytes, in descending
// order, and clears the flags of those written; the rest stay flagged for the
// next frame. Returns the payload length.
int encode_fitting(VariableSet& set, uint8_t* buffer, int capacity);

// True when any variable of the set is flagged.
bool any_flagged(const VariableSet& set);

void clear_flags(VariableSet& set);

}  // namespace sarvon
