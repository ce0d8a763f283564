/*
 * Drives the remote renderer: plain calls exchange a few values, while creators have the server
 * make an effect or shape and then resolve a proxy for it. A creator opens the request and writes
 * the payload, CreateRequest completes the exchange and yields an index, and ResolveCreated looks
 * up the path made from that index on the server set by SetServerName. The Remove methods send the
 * index kept in the proxy. In the plain calls' replies the result word comes last, so the values
 * before it have to be read even when the caller doesn't want them.
 */
#include <TalvexAPI/Talvex.h>

#include "Geometry.h"
#include "ObjectAdapter.h"

#include <cstdlib>
#include <cstring>

namespace {

// ResolveCreated appends the object name, which brings its own leading dot, and then the index.
constexpr const char* kRendererPath = "ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer";
constexpr const char* kButtonPath = "ZEL0.ZELMachine.Button";
// Returned by Remove when there is no proxy to remove; no request is sent in that case.
constexpr unsigned int kNoProxy = 0xFFFFFFFFu;

// The copy comes from malloc, so whoever receives it must release it with free, not delete. Null
// when memory runs out; an empty text still gives a block of one byte.
char* CopyText(const CStr& text) {
  const uint32_t length = text.GetLength();
  char* block = static_cast<char*>(std::malloc(length + 1));
  if (block != nullptr) {
    std::memcpy(block, text.GetText(), length);
    block[length] = '\0';
  }
  return block;
}

}  // namespace

CKexTalvex::CKexTalvex() = default;

CKexTalvex::~CKexTalvex() = default;

// Whole exchange for the types that send nothing and get back a result word only. It takes and
// releases the lock itself, so it is not a step to use between BeginRequest and EndRequest.
unsigned int CKexTalvex::Plain(int type) {
  BeginRequest(type);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::WithWord(int type, unsigned int a) {
  BeginRequest(type);
  request_.PutU32(a);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9000(unsigned int a) { return WithWord(9000, a); }

unsigned int CKexTalvex::Call9001(unsigned int* word) {
  BeginRequest(9001);
  Exchange();
  const unsigned int value = reply_.GetU32();
  if (word != nullptr) {
    *word = value;
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

// The double goes out before the word, while Call9004 sends the same kinds of value the other way
// round.
unsigned int CKexTalvex::Call9002(double x, unsigned int a) {
  BeginRequest(9002);
  request_.PutF64(x);
  request_.PutU32(a);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9025() { return Plain(9025); }

unsigned int CKexTalvex::Call9027(unsigned int a, double v[3]) {
  BeginRequest(9027);
  request_.PutU32(a);
  Exchange();
  GetVector(reply_, v);
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9003(unsigned int a, double* value) {
  BeginRequest(9003);
  request_.PutU32(a);
  Exchange();
  const double read = reply_.GetF64();
  if (value != nullptr) {
    *value = read;
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9004(unsigned int a, double x) {
  BeginRequest(9004);
  request_.PutU32(a);
  request_.PutF64(x);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9026(const double v[3], double w[3]) {
  BeginRequest(9026);
  PutVector(request_, v);
  Exchange();
  GetVector(reply_, w);
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9030(const double v[3], double w[3], double z[3]) {
  BeginRequest(9030);
  PutVector(request_, v);
  Exchange();
  // The reply holds two vectors in a row with nothing to mark them, so w must be read before z.
  GetVector(reply_, w);
  GetVector(reply_, z);
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9041(const double v[3], Call9041Record* record) {
  // One point on the wire is three doubles and a 32-bit tag, 28 bytes. It has to match the reads
  // in the loop below, as the skip is computed from it.
  constexpr uint32_t kPointBytes = 3 * 8 + 4;
  BeginRequest(9041);
  PutVector(request_, v);
  Exchange();
  // Takes the values when record is null, so that a single reading path serves both cases.
  Call9041Record scratch{};
  Call9041Record& out = record != nullptr ? *record : scratch;
  const int count = static_cast<int>(reply_.GetU32());
  // A count of 20 keeps 16 points and reports 16. A count of -1 reads no points but is passed on
  // as -1, so callers must not use out.count as a loop bound without checking its sign. Points
  // beyond the kept ones are left as they were in the record.
  const int kept = count < 0 ? 0 : (count > 16 ? 16 : count);
  out.count = count < 0 ? count : kept;
  for (int i = 0; i < kept; ++i) {
    out.points[i].x = reply_.GetF64();
    out.points[i].y = reply_.GetF64();
    out.points[i].z = reply_.GetF64();
    out.points[i].tag = reply_.GetU32();
  }
  if (count > 16) {
    // Entries beyond the record's 16 are passed over so the values after them stay in step.
    const uint64_t extra = uint64_t(count - 16) * kPointBytes;
    // For a count of 20 this skips 4 * 28 = 112 bytes. The product is formed in 64 bits because a
    // huge count would overflow 32, and it is capped to what Skip can take.
    reply_.Skip(extra > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(extra));
  }
  out.value = reply_.GetF64();
  out.flag = reply_.GetU8();
  out.word = reply_.GetU32();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9042(unsigned int a) { return WithWord(9042, a); }

unsigned int CKexTalvex::Call9043(unsigned int a) { return WithWord(9043, a); }

unsigned int CKexTalvex::Call9044(unsigned int words[16]) {
  BeginRequest(9044);
  Exchange();
  // All 16 words are consumed even without a destination; a caller's array must have room for 16.
  for (int i = 0; i < 16; ++i) {
    const unsigned int value = reply_.GetU32();
    if (words != nullptr) {
      words[i] = value;
    }
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9016() { return Plain(9016); }

unsigned int CKexTalvex::Call9011() { return Plain(9011); }

unsigned int CKexTalvex::Call9015() { return Plain(9015); }

unsigned int CKexTalvex::Call9032(Call9032Record* record) {
  BeginRequest(9032);
  Exchange();
  // The reply is first collected in locals, so the lock is already released when the text copies
  // are allocated and the caller's record is written.
  unsigned int words[4];
  for (unsigned int& word : words) {
    word = reply_.GetU32();
  }
  CStr texts[3];
  for (CStr& text : texts) {
    reply_.GetString(text);
  }
  reply_.GetU32();  // read and not delivered
  const unsigned int result = reply_.GetU32();
  EndRequest();
  // Filled whatever the result is. The three texts belong to the caller, and pointers already in
  // the record are overwritten without being freed, so release them before using a record again.
  if (record != nullptr) {
    record->word0 = words[0];
    record->word1 = words[1];
    record->word2 = words[2];
    record->word3 = words[3];
    record->text0 = CopyText(texts[0]);
    record->text1 = CopyText(texts[1]);
    record->text2 = CopyText(texts[2]);
  }
  return result;
}

unsigned int CKexTalvex::Call9033(unsigned int a) { return WithWord(9033, a); }

unsigned int CKexTalvex::Call9034(unsigned int a) { return WithWord(9034, a); }

unsigned int CKexTalvex::Call9035() { return Plain(9035); }

unsigned int CKexTalvex::Call9036() { return Plain(9036); }

unsigned int CKexTalvex::Call9037(unsigned int a, unsigned char* value) {
  BeginRequest(9037);
  request_.PutU32(a);
  Exchange();
  // The byte comes ahead of the result word; leaving it unread for a null value would shift the
  // result by one byte.
  const unsigned char read = reply_.GetU8();
  if (value != nullptr) {
    *value = read;
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9038(unsigned int a, unsigned char b) {
  BeginRequest(9038);
  request_.PutU32(a);
  request_.PutU8(b);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9039(unsigned int a, unsigned char b, unsigned char* value) {
  BeginRequest(9039);
  request_.PutU32(a);
  request_.PutU8(b);
  Exchange();
  const unsigned char read = reply_.GetU8();
  if (value != nullptr) {
    *value = read;
  }
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

unsigned int CKexTalvex::Call9040(unsigned int a, unsigned char b, unsigned char c) {
  BeginRequest(9040);
  request_.PutU32(a);
  request_.PutU8(b);
  request_.PutU8(c);
  Exchange();
  const unsigned int result = reply_.GetU32();
  EndRequest();
  return result;
}

// Stored locally, nothing is sent. It applies to later lookups by the creators and GetButton, so
// set it before calling them.
void CKexTalvex::SetServerName(CStr name) { serverName_ = name; }

// ---- creation and removal

int CKexTalvex::CreateRequest(int) {
  // Second half of every creator: expects the lock held and the payload written since
  // BeginRequest, and releases the lock. The message type was fixed by BeginRequest; the argument
  // here is unused. The single word of the reply is the new object's index.
  Exchange();
  const int index = static_cast<int>(reply_.GetU32());
  EndRequest();
  return index;
}

template <typename Proxy>
Proxy* CKexTalvex::ResolveCreated(const char* objectName, int index) {
  // For ".KexSpring" and index 3 the path ends in "HapticRenderer.KexSpring3".
  const CStr path = (CStr(kRendererPath) + CStr(objectName)) + index;
  IAddressableObject* object = CSkywayObjectAdapter::staticFacade.Resolve(path.GetText(), serverName_.GetText());
  // Gives null both when nothing was resolved and when the object is of another class; the delete
  // below is harmless in the first case.
  auto* proxy = dynamic_cast<Proxy*>(object);
  if (proxy == nullptr) {
    delete object;  // the server reported a type of another class
    return nullptr;
  }
  // Needed for removal later, as Remove identifies the object to the server by this index alone.
  proxy->SetIndex(index);
  return proxy;
}

// Asks the server to remove the object behind the proxy. With deleteOnSuccess, a result of 0 also
// deletes the local proxy and clears the caller's pointer; otherwise both are left alone and the
// proxy remains the caller's to dispose of.
template <typename Proxy>
unsigned int CKexTalvex::Remove(int type, Proxy** proxy, bool deleteOnSuccess) {
  if (proxy == nullptr || *proxy == nullptr) {
    return kNoProxy;
  }
  BeginRequest(type);
  request_.PutU32(static_cast<unsigned int>((*proxy)->GetIndex()));
  Exchange();
  const unsigned int result = reply_.GetU32();
  // A result other than 0 keeps the proxy and its index, so the caller can try again.
  if (deleteOnSuccess && result == 0) {
    delete *proxy;
    *proxy = nullptr;
  }
  EndRequest();
  return result;
}

CKexSpring* CKexTalvex::CreateSpringFull(const double v[3], double a, double b, double c, const double w[3]) {
  BeginRequest(9012);
  PutVector(request_, v);
  request_.PutF64(a);
  request_.PutF64(b);
  request_.PutF64(c);
  PutVector(request_, w);
  // The argument is evaluated first, so the creation exchange is over and the lock released before
  // ResolveCreated starts its lookup. The other creators rely on the same order.
  return ResolveCreated<CKexSpring>(".KexSpring", CreateRequest(9012));
}

// Sends the same fields as CreateSpringFull without the closing w, under its own type.
CKexSpring* CKexTalvex::CreateSpring(const double v[3], double a, double b, double c) {
  BeginRequest(9005);
  PutVector(request_, v);
  request_.PutF64(a);
  request_.PutF64(b);
  request_.PutF64(c);
  return ResolveCreated<CKexSpring>(".KexSpring", CreateRequest(9005));
}

// Removes the spring on the server only; the proxy and the caller's pointer remain.
unsigned int CKexTalvex::RemoveSpring(CKexSpring** spring) { return Remove(9006, spring, false); }

CKexDamper* CKexTalvex::CreateDamper(const double v[3]) {
  BeginRequest(9007);
  PutVector(request_, v);
  return ResolveCreated<CKexDamper>(".KexDamper", CreateRequest(9007));
}

unsigned int CKexTalvex::RemoveDamper(CKexDamper** damper) { return Remove(9008, damper, false); }

CKexConstantForce* CKexTalvex::CreateConstantForce(const double v[3]) {
  BeginRequest(9009);
  PutVector(request_, v);
  return ResolveCreated<CKexConstantForce>(".KexConstantForce", CreateRequest(9009));
}

// Unlike springs and dampers, a constant force loses its proxy too when the server answers 0, so
// copies of the pointer held elsewhere become invalid.
unsigned int CKexTalvex::RemoveConstantForce(CKexConstantForce** force) { return Remove(9010, force, true); }

CKexBlock* CKexTalvex::CreateBlock(const double p[3], const double q[3], const double r[3], double a, double b,
                                   double c, double d, double e, double f) {
  BeginRequest(9013);
  // Uses the same helper as CKexBlock::SetGeometry, which keeps the reordered scalars identical
  // for creating and for changing a block.
  PutBlockGeometry(request_, p, q, r, a, b, c, d, e, f);
  return ResolveCreated<CKexBlock>(".KexBlock", CreateRequest(9013));
}

unsigned int CKexTalvex::RemoveBlock(CKexBlock** block) { return Remove(9014, block, false); }

CKexCylinder* CKexTalvex::CreateCylinder(const double p[3], const double q[3], double a, double b, double c, double d,
                                         double e, double f, double g, double h) {
  BeginRequest(9017);
  // The same payload goes out for cone and torus; the request type picks the shape, and the class
  // given to ResolveCreated must agree with it.
  PutRoundGeometry(request_, p, q, a, b, c, d, e, f, g, h);
  return ResolveCreated<CKexCylinder>(".KexCylinder", CreateRequest(9017));
}

unsigned int CKexTalvex::RemoveCylinder(CKexCylinder** cylinder) { return Remove(9018, cylinder, false); }

CKexCone* CKexTalvex::CreateCone(const double p[3], const double q[3], double a, double b, double c, double d, double e,
                                 double f, double g, double h) {
  BeginRequest(9019);
  PutRoundGeometry(request_, p, q, a, b, c, d, e, f, g, h);
  return ResolveCreated<CKexCone>(".KexCone", CreateRequest(9019));
}

unsigned int CKexTalvex::RemoveCone(CKexCone** cone) { return Remove(9020, cone, false); }

CKexTorus* CKexTalvex::CreateTorus(const double p[3], const double q[3], double a, double b, double c, double d,
                                   double e, double f, double g, double h) {
  BeginRequest(9023);
  PutRoundGeometry(request_, p, q, a, b, c, d, e, f, g, h);
  return ResolveCreated<CKexTorus>(".KexTorus", CreateRequest(9023));
}

unsigned int CKexTalvex::RemoveTorus(CKexTorus** torus) { return Remove(9024, torus, false); }

CKexSphere* CKexTalvex::CreateSphere(const double p[3], double a, double b, double c, double d, double e, double f,
                                     double g) {
  BeginRequest(9021);
  PutSphereGeometry(request_, p, a, b, c, d, e, f, g);
  return ResolveCreated<CKexSphere>(".KexSphere", CreateRequest(9021));
}

unsigned int CKexTalvex::RemoveSphere(CKexSphere** sphere) { return Remove(9022, sphere, false); }

CKexRingSpring* CKexTalvex::CreateRingSpringFull(double a, double b, double c, double d, double e) {
  BeginRequest(9046);
  // The first four values are those CreateRingSpring sends, in the same order; e is added at the
  // end.
  for (double value : {a, b, c, d, e}) {
    request_.PutF64(value);
  }
  return ResolveCreated<CKexRingSpring>(".KexRingSpring", CreateRequest(9046));
}

CKexRingSpring* CKexTalvex::CreateRingSpring(double a, double b, double c, double d) {
  BeginRequest(9045);
  for (double value : {a, b, c, d}) {
    request_.PutF64(value);
  }
  return ResolveCreated<CKexRingSpring>(".KexRingSpring", CreateRequest(9045));
}

unsigned int CKexTalvex::RemoveRingSpring(CKexRingSpring** spring) { return Remove(9047, spring, false); }

CKexRingDamper* CKexTalvex::CreateRingDamper(double a) {
  BeginRequest(9048);
  request_.PutF64(a);
  return ResolveCreated<CKexRingDamper>(".KexRingDamper", CreateRequest(9048));
}

unsigned int CKexTalvex::RemoveRingDamper(CKexRingDamper** damper) { return Remove(9049, damper, false); }

CKexRingConstantForce* CKexTalvex::CreateRingConstantForce(double a) {
  BeginRequest(9050);
  request_.PutF64(a);
  return ResolveCreated<CKexRingConstantForce>(".KexRingConstantForce", CreateRequest(9050));
}

// Deletes the proxy and clears the pointer on a result of 0, as RemoveConstantForce does.
unsigned int CKexTalvex::RemoveRingConstantForce(CKexRingConstantForce** force) { return Remove(9051, force, true); }

CKexButton* CKexTalvex::GetButton() {
  // The button has a fixed path, so there is no creation request and no index. Each call resolves
  // it anew and keeps no pointer here; the result is null when the object found is not a
  // CKexButton.
  IAddressableObject* object = CSkywayObjectAdapter::staticFacade.Resolve(kButtonPath, serverName_.GetText());
  auto* button = dynamic_cast<CKexButton*>(object);
  if (button == nullptr) {
    delete object;
  }
  return button;
}
