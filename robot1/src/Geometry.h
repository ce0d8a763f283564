// Payloads of the shape geometry, shared by the shapes and the robot proxy's creators.
#pragma once

#include <TalvexAPI/Broker.h>

// A vector as three doubles in order.
inline void PutVector(CDataPacket& packet, const double v[3]) {
  packet.PutF64(v[0]);
  packet.PutF64(v[1]);
  packet.PutF64(v[2]);
}

inline void GetVector(CDataPacket& packet, double v[3]) {
  v[0] = packet.GetF64();
  v[1] = packet.GetF64();
  v[2] = packet.GetF64();
}

void PutBlockGeometry(CDataPacket& packet, const double p[3], const double q[3], const double r[3], double a, double b,
                      double c, double d, double e, double f);
void PutRoundGeometry(CDataPacket& packet, const double p[3], const double q[3], double a, double b, double c, double d,
                      double e, double f, double g, double h);
void PutSphereGeometry(CDataPacket& packet, const double p[3], double a, double b, double c, double d, double e,
                       double f, double g);
