// CKexTalvex: the proxy of the robot's haptic renderer.
#pragma once

#include <TalvexAPI/Proxies.h>

struct Call9032Record {
  unsigned int word0;
  unsigned int word1;
  unsigned int word2;
  unsigned int word3;
  // Each text is a block allocated with malloc; the caller releases it with free().
  char* text0;
  char* text1;
  char* text2;
};

struct Call9041Point {
  double x;
  double y;
  double z;
  unsigned int tag;
};

struct Call9041Record {
  Call9041Point points[16];
  // Entries the reply carried, at most 16.
  int count;
  double value;
  unsigned char flag;
  unsigned int word;
};

class TALVEX_EXPORT CKexTalvex : public KexCorbaComponentProxy {
 public:
  CKexTalvex();
  ~CKexTalvex() override;

  virtual unsigned int Call9000(unsigned int a);
  virtual unsigned int Call9001(unsigned int* word);
  virtual unsigned int Call9002(double x, unsigned int a);
  virtual unsigned int Call9025();
  virtual unsigned int Call9027(unsigned int a, double v[3]);
  virtual unsigned int Call9003(unsigned int a, double* value);
  virtual unsigned int Call9004(unsigned int a, double x);
  virtual unsigned int Call9026(const double v[3], double w[3]);
  virtual unsigned int Call9030(const double v[3], double w[3], double z[3]);
  virtual unsigned int Call9041(const double v[3], Call9041Record* record);
  virtual unsigned int Call9042(unsigned int a);
  virtual unsigned int Call9043(unsigned int a);
  virtual unsigned int Call9044(unsigned int words[16]);
  virtual unsigned int Call9016();
  virtual unsigned int Call9011();
  virtual unsigned int Call9015();
  virtual unsigned int Call9032(Call9032Record* record);

  // Each creator returns the proxy of the new object, or null when it cannot be resolved.
  virtual CKexSpring* CreateSpringFull(const double v[3], double a, double b, double c, const double w[3]);
  virtual CKexSpring* CreateSpring(const double v[3], double a, double b, double c);
  // Each removal sends the index the proxy holds and returns the server's answer;
  // 0xFFFFFFFF, with nothing sent, for a null pointer or proxy.
  virtual unsigned int RemoveSpring(CKexSpring** spring);
  virtual CKexDamper* CreateDamper(const double v[3]);
  virtual unsigned int RemoveDamper(CKexDamper** damper);
  virtual CKexConstantForce* CreateConstantForce(const double v[3]);
  // On an answer of 0 the proxy is deleted and the pointer set to null.
  virtual unsigned int RemoveConstantForce(CKexConstantForce** force);
  virtual CKexBlock* CreateBlock(const double p[3], const double q[3], const double r[3], double a, double b, double c,
                                 double d, double e, double f);
  virtual unsigned int RemoveBlock(CKexBlock** block);
  virtual CKexCylinder* CreateCylinder(const double p[3], const double q[3], double a, double b, double c, double d,
                                       double e, double f, double g, double h);
  virtual unsigned int RemoveCylinder(CKexCylinder** cylinder);
  virtual CKexCone* CreateCone(const double p[3], const double q[3], double a, double b, double c, double d, double e,
                               double f, double g, double h);
  virtual unsigned int RemoveCone(CKexCone** cone);
  virtual CKexTorus* CreateTorus(const double p[3], const double q[3], double a, double b, double c, double d, double e,
                                 double f, double g, double h);
  virtual unsigned int RemoveTorus(CKexTorus** torus);
  virtual CKexSphere* CreateSphere(const double p[3], double a, double b, double c, double d, double e, double f,
                                   double g);
  virtual unsigned int RemoveSphere(CKexSphere** sphere);
  virtual CKexRingSpring* CreateRingSpringFull(double a, double b, double c, double d, double e);
  virtual CKexRingSpring* CreateRingSpring(double a, double b, double c, double d);
  virtual unsigned int RemoveRingSpring(CKexRingSpring** spring);
  virtual CKexRingDamper* CreateRingDamper(double a);
  virtual unsigned int RemoveRingDamper(CKexRingDamper** damper);
  virtual CKexRingConstantForce* CreateRingConstantForce(double a);
  // On an answer of 0 the proxy is deleted and the pointer set to null.
  virtual unsigned int RemoveRingConstantForce(CKexRingConstantForce** force);
  // The proxy of the device button, or null.
  virtual CKexButton* GetButton();
  virtual unsigned int Call9033(unsigned int a);
  virtual unsigned int Call9034(unsigned int a);
  virtual unsigned int Call9035();
  virtual unsigned int Call9036();
  virtual unsigned int Call9037(unsigned int a, unsigned char* value);
  virtual unsigned int Call9038(unsigned int a, unsigned char b);
  virtual unsigned int Call9039(unsigned int a, unsigned char b, unsigned char* value);
  virtual unsigned int Call9040(unsigned int a, unsigned char b, unsigned char c);
  virtual void SetServerName(CStr name);

 private:
  // Sends a creation request and returns the new object's index.
  int CreateRequest(int type);
  template <typename Proxy>
  Proxy* ResolveCreated(const char* objectName, int index);
  template <typename Proxy>
  unsigned int Remove(int type, Proxy** proxy, bool deleteOnSuccess);
  unsigned int Plain(int type);
  unsigned int WithWord(int type, unsigned int a);

  CStr serverName_;
};
