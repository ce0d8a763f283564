// Proxies of the robot server's objects: components, effects, shapes and the button.
// Applications get them from CKexTalvex (TalvexAPI.h), own them and delete them when done;
// deleting a proxy sends nothing. No operation reports a failed exchange: results are then
// read from an empty reply (0, empty texts).
#pragma once

#include <TalvexAPI/Broker.h>
#include <TalvexAPI/Export.h>
#include <TalvexAPI/Locks.h>
#include <TalvexAPI/Str.h>

// Operations every proxy of a robot server object has.
class TALVEX_EXPORT KexCorbaComponentProxy : public CProxy {
 public:
  KexCorbaComponentProxy();
  ~KexCorbaComponentProxy() override;

  // The argument is not sent. These four build packets of their own and take no lock.
  virtual unsigned char Call2056(unsigned int unused);
  virtual unsigned char Call2057(unsigned int unused);
  virtual unsigned char Call2058(unsigned int unused);
  virtual unsigned char Call2059(CStr text, unsigned int unused);
  // Reads the named parameter into value; returns the server's status byte.
  virtual unsigned char GetParameter(const CStr& name, CStr& value);
  virtual unsigned char SetParameter(const CStr& name, const CStr& value);
  // Always true; nothing is sent.
  virtual bool IsSupported(unsigned int unused);
  virtual bool IsAccessible(unsigned int unused);

 private:
  KexMutex mutex_;
};

class TALVEX_EXPORT CKexBaseComponentProxy : public KexCorbaComponentProxy {
 public:
  ~CKexBaseComponentProxy() override;
};

// The device button ("ZEL0.ZELMachine.Button").
class TALVEX_EXPORT CKexButton : public CKexBaseComponentProxy {
 public:
  ~CKexButton() override;
  virtual unsigned char Call5100();
  virtual unsigned char Call5101();
  virtual unsigned char Call5104();
  // One-way: sent without waiting for an answer.
  virtual void Call5102(unsigned char value);
  virtual unsigned char Call5103();
};

// Base of the haptic shapes.
class TALVEX_EXPORT CKexObject : public KexCorbaComponentProxy {
 public:
  CKexObject();
  ~CKexObject() override;
  virtual unsigned int Call9000(unsigned int a);
  virtual unsigned int Call9001();
  virtual unsigned int Call9003(unsigned int a, const double v[3]);
  virtual unsigned int Call9006(unsigned int a, unsigned char b);
  virtual unsigned int Call9002(unsigned int a, double x);
  virtual unsigned int Call9004();
  virtual unsigned int Call9005(unsigned int a);
  // The number under which the robot proxy created the object; local only.
  virtual int SetIndex(int index);
  virtual int GetIndex();

 protected:
  int index_;
};

class TALVEX_EXPORT CKexBlock : public CKexObject {
 public:
  ~CKexBlock() override;
  virtual unsigned int SetGeometry(const double p[3], const double q[3], const double r[3], double a, double b,
                                   double c, double d, double e, double f);
};

class TALVEX_EXPORT CKexCylinder : public CKexObject {
 public:
  ~CKexCylinder() override;
  virtual unsigned int SetGeometry(const double p[3], const double q[3], double a, double b, double c, double d,
                                   double e, double f, double g, double h);
};

class TALVEX_EXPORT CKexCone : public CKexObject {
 public:
  ~CKexCone() override;
  virtual unsigned int SetGeometry(const double p[3], const double q[3], double a, double b, double c, double d,
                                   double e, double f, double g, double h);
};

class TALVEX_EXPORT CKexTorus : public CKexObject {
 public:
  ~CKexTorus() override;
  virtual unsigned int SetGeometry(const double p[3], const double q[3], double a, double b, double c, double d,
                                   double e, double f, double g, double h);
};

class TALVEX_EXPORT CKexSphere : public CKexObject {
 public:
  ~CKexSphere() override;
  virtual unsigned int SetGeometry(const double p[3], double a, double b, double c, double d, double e, double f,
                                   double g);
};

// Base of the force effects.
class TALVEX_EXPORT CKexEffect : public KexCorbaComponentProxy {
 public:
  CKexEffect();
  ~CKexEffect() override;
  virtual unsigned int Call9000(unsigned int a);
  virtual unsigned int Call9001();
  virtual int SetIndex(int index);
  virtual int GetIndex();

 protected:
  int index_;
};

class TALVEX_EXPORT CKexSpring : public CKexEffect {
 public:
  ~CKexSpring() override;
  virtual unsigned int SetParameters(const double v[3], double a, double b, double c);
  virtual unsigned int SetParametersFull(const double v[3], double a, double b, double c, const double w[3]);
  virtual unsigned int Call9104(unsigned int k, const double v[3]);
  virtual unsigned int Call9101(unsigned int k, double x);
  // Fills v with the three values of the reply.
  virtual unsigned int Call9105(unsigned int k, double v[3]);
};

class TALVEX_EXPORT CKexDamper : public CKexEffect {
 public:
  ~CKexDamper() override;
  virtual unsigned int SetParameters(const double v[3]);
};

class TALVEX_EXPORT CKexConstantForce : public CKexEffect {
 public:
  ~CKexConstantForce() override;
  virtual unsigned int SetParameters(const double v[3]);
};

class TALVEX_EXPORT CKexRingSpring : public CKexEffect {
 public:
  ~CKexRingSpring() override;
  virtual unsigned int SetParameters(double a, double b, double c, double d);
  virtual unsigned int Call9101(unsigned int k, double x);
  virtual unsigned int Call9102(unsigned int k, double* value);
};

class TALVEX_EXPORT CKexRingDamper : public CKexEffect {
 public:
  ~CKexRingDamper() override;
  virtual unsigned int SetParameters(double a);
};

class TALVEX_EXPORT CKexRingConstantForce : public CKexEffect {
 public:
  ~CKexRingConstantForce() override;
  virtual unsigned int SetParameters(double a);
};
