// Payloads of the shape geometry, shared by the shapes and the robot proxy's creators.
#pragma once

#include <TalvexAPI/Broker.h>

void PutBlockGeometry(CDataPacket& packet, const double p[3], const double q[3], const double r[3],
                      double a, double b, double c, double d, double e, double f);
void PutRoundGeometry(CDataPacket& packet, const double p[3], const double q[3], double a, double b,
                      double c, double d, double e, double f, double g, double h);
void PutSphereGeometry(CDataPacket& packet, const double p[3], double a, double b, double c, double d,
                       double e, double f, double g);
