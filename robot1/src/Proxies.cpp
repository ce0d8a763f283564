/*
 * Carries out client-side calls on remote objects by packing arguments into a packet, sending it
 * to the addressed object and unpacking the reply. The usual path is BeginRequest, puts, Exchange,
 * gets, EndRequest; it shares the proxy's request_ and reply_ under its lock, so a reply must be
 * read before EndRequest. Call2056 to Call2059 use packets of their own without the lock, and
 * Call5102 sends one way with no reply packet. The order of puts and gets is the wire format, so
 * changing it on this side alone breaks the call.
 */
#include <TalvexAPI/Proxies.h>

#include "Geometry.h"
#include "ObjectAdapter.h"

namespace {

// Sends a request built on a packet of the caller's own, outside the proxy's lock, and
// answers the reply's status byte.
unsigned char InvokeOnOwnPackets(CDataPacket& request) {
  CDataPacket reply(2048, false);
  CSkywayObjectAdapter::staticFacade.Invoke(request, &reply);
  return reply.GetU8();
}

}  // namespace

// ---- KexCorbaComponentProxy

KexCorbaComponentProxy::KexCorbaComponentProxy() : mutex_(CStr("none")) {}

KexCorbaComponentProxy::~KexCorbaComponentProxy() = default;

// The argument is not sent; the message type alone tells 2056, 2057 and 2058 apart. As both
// packets are local, the call neither waits for lock_ nor disturbs a reply that another thread is
// reading from this proxy.
unsigned char KexCorbaComponentProxy::Call2056(unsigned int) {
  CDataPacket request(2048, false);
  Address(request, 2056);
  return InvokeOnOwnPackets(request);
}

unsigned char KexCorbaComponentProxy::Call2057(unsigned int) {
  CDataPacket request(2048, false);
  Address(request, 2057);
  return InvokeOnOwnPackets(request);
}

unsigned char KexCorbaComponentProxy::Call2058(unsigned int) {
  CDataPacket request(2048, false);
  Address(request, 2058);
  return InvokeOnOwnPackets(request);
}

unsigned char KexCorbaComponentProxy::Call2059(CStr text, unsigned int) {
  CDataPacket request(2048, false);
  Address(request, 2059);
  // The text is the whole payload; as in the calls above, the unsigned argument is not sent.
  request.PutString(text);
  return InvokeOnOwnPackets(request);
}

unsigned char KexCorbaComponentProxy::GetParameter(const CStr& name, CStr& value) {
  BeginRequest(2082);
  request_.PutString(name);
  Exchange();
  // The value comes first in the reply and the result byte after it, so the two reads can't be
  // swapped. value is handed over before the result is known; callers have to look at the result
  // before relying on it.
  reply_.GetString(value);
  const unsigned char result = reply_.GetU8();
  EndRequest();
  return result;
}

unsigned char KexCorbaComponentProxy::SetParameter(const CStr& name, const CStr& value) {
  BeginRequest(2081);
  // The two strings carry no labels, so their position alone tells the name from the value.
  request_.PutString(name);
  request_.PutString(value);
  Exchange();
  const unsigned char result = reply_.GetU8();
  EndRequest();
  return result;
}

// Answered locally, without a request, whatever the argument.
bool KexCorbaComponentProxy::IsSupported(unsigned int) { return true; }

bool KexCorbaComponentProxy::IsAccessible(unsigned int) { return true; }

CKexBaseComponentProxy::~CKexBaseComponentProxy() = default;

// ---- CKexButton

CKexButton::~CKexButton() = default;

// Body of a call that sends no arguments and gets one byte back. The byte is copied to a local
// before EndRequest, because once the lock is free another thread's BeginRequest may reset reply_.
// Type is both the message number and the method's suffix, so it must be a plain number: 5100
// gives Call5100.
#define TALVEX_SIMPLE_U8_CALL(Class, Type)       \
  unsigned char Class::Call##Type() {            \
    BeginRequest(Type);                          \
    Exchange();                                  \
    const unsigned char result = reply_.GetU8(); \
    EndRequest();                                \
    return result;                               \
  }

TALVEX_SIMPLE_U8_CALL(CKexButton, 5100)
TALVEX_SIMPLE_U8_CALL(CKexButton, 5101)
TALVEX_SIMPLE_U8_CALL(CKexButton, 5104)
TALVEX_SIMPLE_U8_CALL(CKexButton, 5103)

void CKexButton::Call5102(unsigned char value) {
  // Locks by hand instead of through BeginRequest, since no reply will come and reply_ can stay as
  // it is. The lock is still needed because the other calls share request_.
  lock_.Enter();
  request_.Reset();
  Address(request_, 5102);
  request_.PutU8(value);
  SendOnewayRequest();
  lock_.Leave();
}

// ---- CKexObject and the shapes

CKexObject::CKexObject() : index_(0) {}

CKexObject::~CKexObject() = default;

// Params is a whole parameter list in parentheses and Puts a single expression. Several puts are
// joined by the comma operator inside parentheses, which runs them left to right and keeps the
// preprocessor from taking them as extra macro arguments. A call with nothing to send passes
// (void)0.
#define TALVEX_U32_CALL(Class, Type, Params, Puts) \
  unsigned int Class::Call##Type Params {          \
    BeginRequest(Type);                            \
    Puts;                                          \
    Exchange();                                    \
    const unsigned int result = reply_.GetU32();   \
    EndRequest();                                  \
    return result;                                 \
  }

// Call9006(3, 1), for instance, writes 3 as a 32-bit word, then 1 as a byte, and returns the
// 32-bit word of the reply.
TALVEX_U32_CALL(CKexObject, 9000, (unsigned int a), request_.PutU32(a))
TALVEX_U32_CALL(CKexObject, 9001, (), (void)0)
TALVEX_U32_CALL(CKexObject, 9003, (unsigned int a, const double v[3]), (request_.PutU32(a), PutVector(request_, v)))
TALVEX_U32_CALL(CKexObject, 9006, (unsigned int a, unsigned char b), (request_.PutU32(a), request_.PutU8(b)))
TALVEX_U32_CALL(CKexObject, 9002, (unsigned int a, double x), (request_.PutU32(a), request_.PutF64(x)))
TALVEX_U32_CALL(CKexObject, 9004, (), (void)0)
TALVEX_U32_CALL(CKexObject, 9005, (unsigned int a), request_.PutU32(a))

int CKexObject::SetIndex(int index) {
  // Kept on the client only; nothing is sent. CKexTalvex stores the index from creation here and
  // sends it back when the object is to be removed.
  index_ = index;
  return index_;
}

int CKexObject::GetIndex() { return index_; }

CKexBlock::~CKexBlock() = default;
CKexCylinder::~CKexCylinder() = default;
CKexCone::~CKexCone() = default;
CKexTorus::~CKexTorus() = default;
CKexSphere::~CKexSphere() = default;

// Geometry payloads, shared by the shapes and the robot proxy's creators.
void PutBlockGeometry(CDataPacket& packet, const double p[3], const double q[3], const double r[3], double a, double b,
                      double c, double d, double e, double f) {
  PutVector(packet, p);
  PutVector(packet, q);
  PutVector(packet, r);
  // The scalars go out in pairs, in another order than the parameters: a to f of 1, 2, 3, 4, 5, 6
  // are sent as 5, 6, 3, 4, 1, 2. Creation and SetGeometry share this order, so a change here
  // affects both.
  for (double value : {e, f, c, d, a, b}) {
    packet.PutF64(value);
  }
}

// Cylinder, cone and torus share this payload. Nothing in it names the shape; that follows from
// the creation type or the addressed object.
void PutRoundGeometry(CDataPacket& packet, const double p[3], const double q[3], double a, double b, double c, double d,
                      double e, double f, double g, double h) {
  PutVector(packet, p);
  PutVector(packet, q);
  // With a to h of 1 to 8 the packet gets 1, 2, 7, 8, 5, 6, 3, 4: the first pair keeps its place
  // and the other three go in reverse order.
  for (double value : {a, b, g, h, e, f, c, d}) {
    packet.PutF64(value);
  }
}

void PutSphereGeometry(CDataPacket& packet, const double p[3], double a, double b, double c, double d, double e,
                       double f, double g) {
  PutVector(packet, p);
  // With a to g of 1 to 7 the packet gets 1, 6, 7, 4, 5, 2, 3: the single value first, then the
  // pairs from last to first.
  for (double value : {a, f, g, d, e, b, c}) {
    packet.PutF64(value);
  }
}

// Type 9100 is also used by the other shapes and the effects, with different payloads. The address
// that BeginRequest sets is what separates them, so the payload must fit the class of the object
// behind this proxy.
unsigned int CKexBlock::SetGeometry(const double p[3], const double q[3], const double r[3], double a, double b,
                                    double c, double d, double e, double f) {
  BeginRequest(9100);
  PutBlockGeometry(request_, p, q, r, a, b, c, d, e, f);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

#define TALVEX_ROUND_GEOMETRY(Class)                                                                            \
  unsigned int Class::SetGeometry(const double p[3], const double q[3], double a, double b, double c, double d, \
                                  double e, double f, double g, double h) {                                     \
    BeginRequest(9100);                                                                                         \
    PutRoundGeometry(request_, p, q, a, b, c, d, e, f, g, h);                                                   \
    Exchange();                                                                                                 \
    const unsigned int result = reply_.GetU32();                                                                \
    EndRequest();                                                                                               \
    return result;                                                                                              \
  }

TALVEX_ROUND_GEOMETRY(CKexCylinder)
TALVEX_ROUND_GEOMETRY(CKexCone)
TALVEX_ROUND_GEOMETRY(CKexTorus)

unsigned int CKexSphere::SetGeometry(const double p[3], double a, double b, double c, double d, double e, double f,
                                     double g) {
  BeginRequest(9100);
  PutSphereGeometry(request_, p, a, b, c, d, e, f, g);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

// ---- CKexEffect and the effects

CKexEffect::CKexEffect() : index_(0) {}

CKexEffect::~CKexEffect() = default;

TALVEX_U32_CALL(CKexEffect, 9000, (unsigned int a), request_.PutU32(a))
TALVEX_U32_CALL(CKexEffect, 9001, (), (void)0)

int CKexEffect::SetIndex(int index) {
  // Local bookkeeping as in CKexObject: ResolveCreated sets it and Remove reads it.
  index_ = index;
  return index_;
}

int CKexEffect::GetIndex() { return index_; }

CKexSpring::~CKexSpring() = default;
CKexDamper::~CKexDamper() = default;
CKexConstantForce::~CKexConstantForce() = default;
CKexRingSpring::~CKexRingSpring() = default;
CKexRingDamper::~CKexRingDamper() = default;
CKexRingConstantForce::~CKexRingConstantForce() = default;

// Same exchange as TALVEX_U32_CALL, but with the method name given apart from the message type, so
// that several classes can offer SetParameters for type 9100, each with its own payload.
#define TALVEX_EFFECT_CALL(Class, Name, Type, Params, Puts) \
  unsigned int Class::Name Params {                         \
    BeginRequest(Type);                                     \
    Puts;                                                   \
    Exchange();                                             \
    const unsigned int result = reply_.GetU32();            \
    EndRequest();                                           \
    return result;                                          \
  }

// SetParametersFull repeats the fields of SetParameters in the same order and appends w, under a
// type of its own.
TALVEX_EFFECT_CALL(CKexSpring, SetParameters, 9100, (const double v[3], double a, double b, double c),
                   (PutVector(request_, v), request_.PutF64(a), request_.PutF64(b), request_.PutF64(c)))
TALVEX_EFFECT_CALL(CKexSpring, SetParametersFull, 9103,
                   (const double v[3], double a, double b, double c, const double w[3]),
                   (PutVector(request_, v), request_.PutF64(a), request_.PutF64(b), request_.PutF64(c),
                    PutVector(request_, w)))
TALVEX_EFFECT_CALL(CKexSpring, Call9104, 9104, (unsigned int k, const double v[3]),
                   (request_.PutU32(k), PutVector(request_, v)))
TALVEX_EFFECT_CALL(CKexSpring, Call9101, 9101, (unsigned int k, double x), (request_.PutU32(k), request_.PutF64(x)))

unsigned int CKexSpring::Call9105(unsigned int k, double v[3]) {
  BeginRequest(9105);
  request_.PutU32(k);
  Exchange();
  // The reply holds the vector ahead of the result. The macro reads a result only, hence the
  // written-out body.
  GetVector(reply_, v);
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

TALVEX_EFFECT_CALL(CKexDamper, SetParameters, 9100, (const double v[3]), PutVector(request_, v))
TALVEX_EFFECT_CALL(CKexConstantForce, SetParameters, 9100, (const double v[3]), PutVector(request_, v))
TALVEX_EFFECT_CALL(CKexRingSpring, SetParameters, 9100, (double a, double b, double c, double d),
                   (request_.PutF64(a), request_.PutF64(b), request_.PutF64(c), request_.PutF64(d)))
TALVEX_EFFECT_CALL(CKexRingSpring, Call9101, 9101, (unsigned int k, double x), (request_.PutU32(k), request_.PutF64(x)))

unsigned int CKexRingSpring::Call9102(unsigned int k, double* value) {
  BeginRequest(9102);
  request_.PutU32(k);
  Exchange();
  // Read even when value is null; otherwise GetU32 would take the first bytes of the double for
  // the result.
  const double read = reply_.GetF64();
  if (value != nullptr) {
    *value = read;
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

// Like the ring spring, these two send doubles only, where their counterparts above start with a
// vector.
TALVEX_EFFECT_CALL(CKexRingDamper, SetParameters, 9100, (double a), request_.PutF64(a))
TALVEX_EFFECT_CALL(CKexRingConstantForce, SetParameters, 9100, (double a), request_.PutF64(a))
