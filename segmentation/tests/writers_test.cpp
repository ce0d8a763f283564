// The volume writers: raw and SITUS layouts, VTK and PNG through the image library, the
// MRC header words (read back by a small reader of our own), and the per-object
// sub-volume writer with its objinfo.txt table.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <itkImageFileReader.h>
#include <itkMetaDataObject.h>
#include <itkPNGImageIO.h>
#include <itkVTKImageIO.h>

#include "lumora/writers.h"
#include "volume_support.h"

namespace {

using namespace testsupport;

// The tests write small volumes, mostly into a scratch directory, and compare the files read back
// with values worked out from the voxel formula. Raw and MRC files are decoded by le32 and
// lefloat, which assemble little-endian numbers whatever the host's byte order; bytes.at makes a
// short file throw instead of being read past its end. VTK and PNG files go through the image
// library's readers. Failing writes differ by format: the raw float writer throws, the VTK and MRC
// writers print to stderr, and the SITUS writer returns without an exception. The sub-volume tests
// mostly switch on one output at a time.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Starts at the highest byte and shifts it up: the bytes 01 02 00 00 give 2 * 256 + 1 = 513. The
  // unsigned cast keeps bytes above 127 from being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}
// bit_cast keeps the bit pattern; converting the number instead would turn the bytes of 0.5 into
// 1056964608.
float lefloat(const std::string& bytes, std::size_t at) { return std::bit_cast<float>(le32(bytes, at)); }

// MRC header words, numbered from 1 as in the format's table.
struct MRCFile {
  std::string bytes;
  explicit MRCFile(const std::string& path) : bytes(slurp(path)) {}
  // Word n starts at byte 4 * (n - 1), so word 53 is at byte 208; the cast gives negative words
  // their sign.
  int word(int n) const { return static_cast<std::int32_t>(le32(bytes, 4 * (n - 1))); }
  float real(int n) const { return lefloat(bytes, 4 * (n - 1)); }
  std::string text(int n) const { return bytes.substr(4 * (n - 1), 4); }
};

template <typename Volume>
typename Volume::Pointer readVTK(const std::string& path) {
  auto reader = itk::ImageFileReader<Volume>::New();
  // Naming the format here keeps the library from having to pick a reader itself.
  reader->SetImageIO(itk::VTKImageIO::New());
  reader->SetFileName(path);
  reader->Update();
  // The returned smart pointer keeps the volume alive after the reader is gone.
  return reader->GetOutput();
}

// ---- raw ------------------------------------------------------------------------------

TEST(RawWriter, FloatVolumeIsHeaderlessLittleEndian) {
  ScratchDirectory dir;
  // The formula is the raster index plus 0.5, so voxel k must sit at byte 4 * k with the value k +
  // 0.5; swapped axes would show.
  auto volume = floatVolume(10, 10, 10, [](int x, int y, int z) { return 0.5f + x + 10 * y + 100 * z; });
  writeFloatVolumeRAW(volume, dir.file("v.vtk"));  // the ending does not matter
  const std::string bytes = slurp(dir.file("v.vtk"));
  ASSERT_EQ(bytes.size(), 4000u);
  EXPECT_EQ(lefloat(bytes, 0), 0.5f);
  EXPECT_EQ(lefloat(bytes, 4), 1.5f);
  EXPECT_EQ(lefloat(bytes, 4 * 999), 999.5f);
}

TEST(RawWriter, LabelVolumeIsHeaderlessLittleEndian) {
  ScratchDirectory dir;
  // Strides of 1, -7 and 1000000 tell the axes apart and need a signed value wider than 16 bits.
  auto volume = labelVolume(3, 2, 2, [](int x, int y, int z) { return x - 7 * y + 1000000 * z; });
  writeLabelVolumeRAW(volume, dir.file("l.raw"));
  const std::string bytes = slurp(dir.file("l.raw"));
  ASSERT_EQ(bytes.size(), 48u);
  // Index 3 is voxel (0, 1, 0), as a row holds three voxels; index 11 is the last one, (2, 1, 1).
  EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 4 * 3)), -7);
  EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 4 * 11)), 2 - 7 + 1000000);
}

TEST(RawWriter, UnwritablePathThrows) {
  auto volume = floatVolume(2, 2, 2, [](int, int, int) { return 1.0f; });
  // Unlike the VTK and MRC writers, this one lets the exception reach the caller.
  EXPECT_THROW(writeFloatVolumeRAW(volume, "/nonexistent-directory/v.raw"), itk::ExceptionObject);
}

// ---- VTK and PNG ---------------------------------------------------------------------

TEST(VTKWriter, RoundTripsFloatAndLabelVolumes) {
  ScratchDirectory dir;
  // Quarter steps are exact in binary, so the round trip is compared without a tolerance; both
  // volumes include negative values.
  auto density = floatVolume(4, 3, 2, [](int x, int y, int z) { return 0.25f * x - y + 3 * z; });
  auto labels = labelVolume(4, 3, 2, [](int x, int y, int z) { return x * y - z; });
  writeFloatVolumeVTK(density, dir.file("d.vtk"));
  writeLabelVolumeVTK(labels, dir.file("l.vtk"));
  EXPECT_EQ(voxels(readVTK<FloatVolume>(dir.file("d.vtk")).GetPointer()), voxels(density.GetPointer()));
  EXPECT_EQ(voxels(readVTK<LabelVolume>(dir.file("l.vtk")).GetPointer()), voxels(labels.GetPointer()));
}

TEST(VTKWriter, WriteErrorIsPrintedNotThrown) {
  auto density = floatVolume(2, 2, 2, [](int, int, int) { return 1.0f; });
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(writeFloatVolumeVTK(density, "/nonexistent-directory/d.vtk"));
  EXPECT_NO_THROW(
      writeLabelVolumeVTK(labelVolume(2, 2, 2, [](int, int, int) { return 0; }), "/nonexistent-directory/l.vtk"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("itk::ExceptionObject"), std::string::npos) << err;
}

TEST(VTKWriter, UnknownEndingIsPrintedNotThrown) {
  ScratchDirectory dir;
  ::testing::internal::CaptureStderr();
  writeFloatVolumeVTK(floatVolume(2, 2, 2, [](int, int, int) { return 1.0f; }), dir.file("d.nothing"));
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_FALSE(fs::exists(dir.file("d.nothing")));
}

TEST(PNGWriter, RescalesToFullByteRangeWhateverTheEnding) {
  ScratchDirectory dir;
  auto image = FloatImage::New();
  FloatImage::RegionType region;
  region.SetSize({{3, 2}});
  image->SetRegions(region);
  image->Allocate();
  // The range -1 to 3 is stretched to 0 to 255: index 0 holds the minimum and index 4 the maximum.
  // The value 1.0 appears at 2 and 5, so equal inputs must give equal bytes.
  const float values[6] = {-1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 1.0f};
  for (int i = 0; i < 6; ++i) image->GetBufferPointer()[i] = values[i];
  writeFloatImage(image, dir.file("picture.dat"));

  const std::string bytes = slurp(dir.file("picture.dat"));
  ASSERT_GE(bytes.size(), 8u);
  // A PNG signature has these letters in bytes 1 to 3, which shows that the .dat ending did not
  // choose the format.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  auto reader = itk::ImageFileReader<CharImage>::New();
  reader->SetImageIO(itk::PNGImageIO::New());
  reader->SetFileName(dir.file("picture.dat"));
  reader->Update();
  const CharPixType* read = reader->GetOutput()->GetBufferPointer();
  EXPECT_EQ(read[0], 0);
  EXPECT_EQ(read[4], 255);
  EXPECT_EQ(read[2], read[5]);
  // Between the ends only the order is checked, which keeps rounding out of the test: 1.0 falls on
  // 127.5.
  EXPECT_LT(read[1], read[2]);
}

// ---- SITUS -----------------------------------------------------------------------------

TEST(SITUSWriter, HeaderLineAndTenValuesPerLine) {
  ScratchDirectory dir;
  // The values 1 to 25 add up to 325, hence the mean; the first voxel is written as 1 / 13 =
  // 0.076923.
  auto volume = floatVolume(5, 5, 1, [](int x, int y, int) { return 1.0f + x + 5 * y; });  // mean 13
  writeFloatVolumeSITUS(volume, 2.5f, dir.file("m.sit"));
  const std::string text = slurp(dir.file("m.sit"));
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, " 2.500000 0.000000 0.000000 0.000000 5 5 1");
  std::getline(lines, line);
  EXPECT_EQ(line, "");
  std::vector<std::string> data;
  while (std::getline(lines, line)) data.push_back(line);
  ASSERT_EQ(data.size(), 3u);
  // A number takes 11 characters, so ten fill 110 and the remaining five 55; no newline follows
  // the incomplete last line.
  EXPECT_EQ(data[0].size(), 110u);
  EXPECT_EQ(data[1].size(), 110u);
  EXPECT_EQ(data[2].size(), 55u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(data[0].substr(0, 22), "   0.076923   0.153846");
  EXPECT_EQ(data[2].substr(44), "   1.923077");  // 25 / 13
}

TEST(SITUSWriter, ConstantVolumeGivesOnes) {
  ScratchDirectory dir;
  writeFloatVolumeSITUS(floatVolume(5, 2, 1, [](int, int, int) { return 2.0f; }), 1.0f, dir.file("c.sit"));
  std::string expected = " 1.000000 0.000000 0.000000 0.000000 5 2 1\n\n";
  // Each voxel is 2.0 divided by the mean 2.0.
  for (int i = 0; i < 10; ++i) expected += "   1.000000";
  expected += "\n";  // the tenth value completes a line
  EXPECT_EQ(slurp(dir.file("c.sit")), expected);
}

TEST(SITUSWriter, ZeroMeanIsWrittenUnscaled) {
  ScratchDirectory dir;
  // The two values cancel to a mean of zero, which cannot be a divisor, so they appear as given.
  // Two values do not complete a line, hence no final newline.
  writeFloatVolumeSITUS(floatVolume(2, 1, 1, [](int x, int, int) { return x ? 1.5f : -1.5f; }), 1.0f,
                        dir.file("z.sit"));
  EXPECT_EQ(slurp(dir.file("z.sit")), " 1.000000 0.000000 0.000000 0.000000 2 1 1\n\n  -1.500000   1.500000");
}

TEST(SITUSWriter, FileThatCannotBeOpenedIsSkipped) {
  EXPECT_NO_THROW(writeFloatVolumeSITUS(floatVolume(2, 2, 2, [](int, int, int) { return 1.0f; }), 1.0f,
                                        "/nonexistent-directory/c.sit"));
}

// ---- MRC -------------------------------------------------------------------------------

ss_floatvolume floatRecord(FloatVolume::Pointer image) {
  ss_floatvolume r;
  r.image = image;
  const auto size = image->GetLargestPossibleRegion().GetSize();
  r.nx = static_cast<int>(size[0]);
  r.ny = static_cast<int>(size[1]);
  r.nz = static_cast<int>(size[2]);
  r.xvoxel = r.yvoxel = r.zvoxel = 2.0f;
  // The factors make the grid differ from the voxel count: a 4 x 3 x 2 volume gets 8, 9, 8, so a
  // writer that took the volume's size instead would be caught.
  r.mx = 2 * r.nx;
  r.my = 3 * r.ny;
  r.mz = 4 * r.nz;
  // The lengths are unrelated to nx * xvoxel (4 * 2 = 8 against 10.5), so the header matches only
  // if it takes them from the record.
  r.xlen = 10.5f;
  r.ylen = 20.25f;
  r.zlen = 30.0f;
  return r;
}

TEST(MRCWriter, FloatHeaderWordsComeFromTheRecord) {
  ScratchDirectory dir;
  // A voxel's value equals its raster index, 0 to 23, which gives the mean 276 / 24 = 11.5 checked
  // below.
  auto image = floatVolume(4, 3, 2, [](int x, int y, int z) { return x + 4.0f * y + 12.0f * z; });
  ss_floatvolume record = floatRecord(image);
  ::testing::internal::CaptureStderr();
  writeFloatVolumeMRC(record, dir.file("d.mrc"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "writing with setting: \n\tsize: 4 3 2\n\tgridsize: 8 9 8\n\tcellsize: 10.5 20.25 30\n");

  MRCFile mrc(dir.file("d.mrc"));
  // A 1024-byte header, then 24 voxels of four bytes. ASSERT stops the test here, because the
  // reads below depend on the length.
  ASSERT_EQ(mrc.bytes.size(), 1024u + 4 * 24);
  EXPECT_EQ(mrc.word(1), 4);
  EXPECT_EQ(mrc.word(2), 3);
  EXPECT_EQ(mrc.word(3), 2);
  // Mode 2 means 32-bit float voxels.
  EXPECT_EQ(mrc.word(4), 2);
  EXPECT_EQ(mrc.word(8), 8);
  EXPECT_EQ(mrc.word(9), 9);
  EXPECT_EQ(mrc.word(10), 8);
  EXPECT_EQ(mrc.real(11), 10.5f);
  EXPECT_EQ(mrc.real(12), 20.25f);
  EXPECT_EQ(mrc.real(13), 30.0f);
  // A cell angle in degrees; words 17 to 19 then say that columns, rows and sections run along x,
  // y and z.
  EXPECT_EQ(mrc.real(14), 90.0f);
  EXPECT_EQ(mrc.word(17), 1);
  EXPECT_EQ(mrc.word(18), 2);
  EXPECT_EQ(mrc.word(19), 3);
  EXPECT_EQ(mrc.real(20), 0.0f);   // minimum
  EXPECT_EQ(mrc.real(21), 23.0f);  // maximum
  EXPECT_EQ(mrc.real(22), 11.5f);  // mean
  // The extended header is empty, so the voxels start right at byte 1024.
  EXPECT_EQ(mrc.word(24), 0);
  EXPECT_EQ(mrc.text(53), "MAP ");
  // First byte of word 54, the machine stamp; 0x44 announces little-endian data.
  EXPECT_EQ(static_cast<unsigned char>(mrc.bytes[4 * 53]), 0x44);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(lefloat(mrc.bytes, 1024 + 4 * i), static_cast<float>(i));

  // The keys stay with the record's volume.
  int mode = 0, mx = 0;
  float zlen = 0;
  const auto& dictionary = image->GetMetaDataDictionary();
  // ExposeMetaData returns false when the key is missing or holds another type, so these checks
  // also pin int for the grid and float for the length.
  EXPECT_TRUE(itk::ExposeMetaData<int>(dictionary, "MODE", mode));
  EXPECT_TRUE(itk::ExposeMetaData<int>(dictionary, "MRC_MX", mx));
  EXPECT_TRUE(itk::ExposeMetaData<float>(dictionary, "MRC_ZLEN", zlen));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(mx, 8);
  EXPECT_EQ(zlen, 30.0f);
}

TEST(MRCWriter, LabelVolumeIsSixteenBitAndCallerVolumeUntouched) {
  ScratchDirectory dir;
  // The values include a negative one and stay within 16 bits, so narrowing loses nothing.
  auto labels = labelVolume(3, 2, 2, [](int x, int y, int z) { return x - 2 * y + 1000 * z; });
  ss_labelvolume record;
  record.image = labels;
  record.nx = 3;
  record.ny = 2;
  record.nz = 2;
  record.mx = 3;
  record.my = 2;
  record.mz = 2;
  record.xlen = 3;
  record.ylen = 2;
  record.zlen = 2;
  ::testing::internal::CaptureStderr();
  // The upper-case ending is accepted too, and unlike the float writer this one prints no
  // settings.
  writeLabelVolumeMRC(record, dir.file("l.MRC"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  MRCFile mrc(dir.file("l.MRC"));
  ASSERT_EQ(mrc.bytes.size(), 1024u + 2 * 12);
  // Mode 1 means signed 16-bit voxels, hence two bytes for each of the 12 voxels above.
  EXPECT_EQ(mrc.word(4), 1);
  EXPECT_EQ(mrc.word(1), 3);
  EXPECT_EQ(mrc.word(17), 1);
  auto short_at = [&](int i) {
    // Joins low and high byte, then casts to 16 bits for the sign: FE FF becomes 65534 and then
    // -2.
    return static_cast<std::int16_t>(static_cast<unsigned char>(mrc.bytes[1024 + 2 * i]) |
                                     (static_cast<unsigned char>(mrc.bytes[1025 + 2 * i]) << 8));
  };
  EXPECT_EQ(short_at(3), -2);
  EXPECT_EQ(short_at(11), 2 - 2 + 1000);
  // The float writer leaves header keys on the record's volume; the label volume must come back
  // without any.
  EXPECT_TRUE(labels->GetMetaDataDictionary().GetKeys().empty());
}

// A header that would describe another size than the data is refused, not written.
TEST(MRCWriter, SizeThatDisagreesWithTheVolumeIsReported) {
  ScratchDirectory dir;
  ss_floatvolume record = floatRecord(floatVolume(4, 3, 2, [](int, int, int) { return 1.0f; }));
  // The record now claims 5 columns for a volume of 4.
  record.nx = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(writeFloatVolumeMRC(record, dir.file("bad.mrc")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("differs"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("bad.mrc")));
}

TEST(MRCWriter, UnwritableDirectoryIsPrintedNotThrown) {
  ss_floatvolume record = floatRecord(floatVolume(2, 2, 2, [](int, int, int) { return 1.0f; }));
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(writeFloatVolumeMRC(record, "/nonexistent-directory/d.mrc"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

// ---- sub-volumes -------------------------------------------------------------------------

const std::string kInfoHeader = "obj_id\tnrvox\tx1\ty1\tz1\tx2\ty2\tz2\tmin\tmax\tmean\tstd\tsepfom\tdetfom\n";

// Grid equal to the voxel count and voxels of size 1 keep scaling out of the results; a test that
// wants scaling changes the record afterwards.
ss_floatvolume plainRecord(FloatVolume::Pointer image) {
  ss_floatvolume r;
  r.image = image;
  const auto size = image->GetLargestPossibleRegion().GetSize();
  r.nx = r.mx = static_cast<int>(size[0]);
  r.ny = r.my = static_cast<int>(size[1]);
  r.nz = r.mz = static_cast<int>(size[2]);
  r.xvoxel = r.yvoxel = r.zvoxel = 1.0f;
  return r;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before they are compared with a
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SubVolumes, BackgroundOnlyWritesTheHeaderLineOnEveryCall) {
  ScratchDirectory dir;
  auto density = floatVolume(6, 6, 6, [](int x, int, int) { return 0.1f * x; });
  auto labels = labelVolume(6, 6, 6, [](int, int, int) { return 0; });
  // The switches turn on VTK, raw, SITUS, MRC and the statistics lines, in that order; later tests
  // set them singly.
  const int all[5] = {1, 1, 1, 1, 1};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(plainRecord(density), labels, 4, dir.str(), all, 2);
  // The second call appends to objinfo.txt instead of replacing it, hence two header lines. With
  // label 0 throughout there is no object, so no other file appears although every output is on.
  writeSubVolumes(plainRecord(density), labels, 4, dir.str(), all, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "write object mask and densities\nwrite object mask and densities\n");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"objinfo.txt"});
  EXPECT_EQ(slurp(dir.file("objinfo.txt")), kInfoHeader + kInfoHeader);
}

TEST(SubVolumes, LongObjectGrowsTheEdgeAndKeepsItsCentre) {
  ScratchDirectory dir;
  // Object box x 10..109, y and z 10..39 in a 120 x 50 x 50 volume.
  auto labels = labelVolume(120, 50, 50, [](int x, int y, int z) {
    return (x >= 10 && x <= 109 && y >= 10 && y <= 39 && z >= 10 && z <= 39) ? 1 : 0;
  });
  // The density encodes the voxel position, so a value read back names the voxel it came from. The
  // largest, 4949119, is below 2^24 and therefore exact in a float.
  auto density = floatVolume(120, 50, 50, [](int x, int y, int z) { return x + 1000.0f * y + 100000.0f * z; });
  const int rawOnly[5] = {0, 1, 0, 0, 0};
  ::testing::internal::CaptureStderr();
  // The object is 100 voxels long and the requested edge is 40; the cube written has edge 50, and
  // the file names carry that size.
  writeSubVolumes(plainRecord(density), labels, 40, dir.str(), rawOnly, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "write object mask and densities\nboundbox for obj 1 is 10x10x10 -> 109x39x39\n");
  // Edge 50: along x the 50 central voxels 35..84; along y and z from 0 to the volume's end.
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"object_1_filt_50x50x50.raw", "object_1_lab_50x50x50.raw", "objinfo.txt"}));
  const std::string raw = slurp(dir.file("object_1_filt_50x50x50.raw"));
  ASSERT_EQ(raw.size(), 4u * 50 * 50 * 50);
  // The object's box 10 to 109 and the voxels 35 to 84 share the centre 59.5, so x is cropped
  // evenly at both ends.
  EXPECT_EQ(lefloat(raw, 0), 35.0f);
  EXPECT_EQ(lefloat(raw, 4 * 49), 84.0f);
  EXPECT_EQ(lefloat(raw, 4 * (50 * 50 * 50 - 1)), 84.0f + 1000.0f * 49 + 100000.0f * 49);
  const std::string mask = slurp(dir.file("object_1_lab_50x50x50.raw"));
  EXPECT_EQ(le32(mask, 0), 0u);
  // Offset (0, 10, 10) is voxel (35, 10, 10), where the object begins in y and z; offset 0 lies at
  // y 0, z 0, outside it.
  EXPECT_EQ(le32(mask, 4 * (10 * 2500 + 10 * 50)), 1u);
  EXPECT_EQ(slurp(dir.file("objinfo.txt")), kInfoHeader);  // statistics switched off
}

// An object at the low end of x: the sub-volume is clipped to start at 0 and sits at the
// high end of its SITUS cube; the masked cube keeps only voxels near the object.
TEST(SubVolumes, ClippedObjectSitsAtTheFarEndOfItsCube) {
  ScratchDirectory dir;
  auto inObject = [](int x, int y, int z) { return x <= 3 && y >= 10 && y <= 13 && z >= 10 && z <= 13; };
  auto labels = labelVolume(16, 24, 24, [&](int x, int y, int z) { return inObject(x, y, z) ? 1 : 0; });
  // Object and background differ by a factor of 2, a ratio that survives the division by the mean.
  auto density = floatVolume(16, 24, 24, [&](int x, int y, int z) { return inObject(x, y, z) ? 1.0f : 0.5f; });
  const int situsOnly[5] = {0, 0, 1, 0, 0};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(plainRecord(density), labels, 20, dir.str(), situsOnly, 2);
  ::testing::internal::GetCapturedStderr();

  // Start -8 along x: the sub-volume is x 0..11 (size 12), y and z 2..21; in the 20^3 cube
  // it sits at x offset 8, so cube (cx, cy, cz) is volume (cx - 8, cy + 2, cz + 2).
  auto values = [&](const std::string& name) {
    std::istringstream in(slurp(dir.file(name)));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, " 1.000000 0.000000 0.000000 0.000000 20 20 20");
    std::getline(in, line);
    std::vector<double> v;
    // Extraction fails at the end of the text, which ends the loop; line breaks between numbers
    // are skipped as whitespace.
    for (double d; in >> d;) v.push_back(d);
    return v;
  };
  const auto plain = values("object_1_filt.sit");
  ASSERT_EQ(plain.size(), 20u * 20 * 20);
  auto at = [](int x, int y, int z) { return static_cast<std::size_t>(x + 20 * y + 400 * z); };
  // Padding stays exactly 0, since dividing by the mean cannot change it.
  EXPECT_EQ(plain[at(7, 0, 0)], 0.0);
  EXPECT_GT(plain[at(8, 0, 0)], 0.0);
  EXPECT_GT(plain[at(19, 19, 19)], 0.0);
  // Cube (9, 9, 9) is voxel (1, 11, 11) in the object and (16, 9, 9) is (8, 11, 11) outside it.
  // The tolerance allows for the six printed decimals.
  EXPECT_NEAR(plain[at(9, 9, 9)] / plain[at(16, 9, 9)], 2.0, 1e-5);  // object / background

  const auto masked = values("object_1_maskfilt.sit");
  ASSERT_EQ(masked.size(), plain.size());
  // Cube x 13 is volume x 5. The reach of two voxels matches the last argument of writeSubVolumes.
  EXPECT_GT(masked[at(8 + 5, 9, 9)], 0.0);  // two voxels beyond the object's end at x 3
  EXPECT_EQ(masked[at(8 + 6, 9, 9)], 0.0);  // three voxels beyond
  EXPECT_GT(masked[at(8 + 1, 9, 9)], 0.0);  // inside
  EXPECT_EQ(masked[at(8 + 1, 0, 9)], 0.0);  // eight voxels below the object in y
  EXPECT_EQ(masked[at(7, 9, 9)], 0.0);      // outside the sub-volume
}

TEST(SubVolumes, StatisticsLineWithFiguresOfMerit) {
  ScratchDirectory dir;
  auto inObject = [](int x, int y, int z) { return x >= 8 && x <= 11 && y >= 8 && y <= 11 && z >= 8 && z <= 11; };
  auto labels = labelVolume(20, 20, 20, [&](int x, int y, int z) { return inObject(x, y, z) ? 1 : 0; });
  auto density =
      floatVolume(20, 20, 20, [&](int x, int y, int z) { return inObject(x, y, z) ? ((x % 2) ? 0.8f : 0.6f) : 0.6f; });
  const int statsOnly[5] = {0, 0, 0, 0, 1};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(plainRecord(density), labels, 10, dir.str(), statsOnly, 2);
  ::testing::internal::GetCapturedStderr();

  // Object: 32 voxels of 0.6 and 32 of 0.8; shell: all 0.6, so half of the object's
  // histogram overlaps the shell's.
  const double low = 0.6f, high = 0.8f;
  const double mean1 = (low + high) / 2;
  // Each voxel lies 0.1 from the mean 0.7, and the sample formula divides by 63, not 64: 0.1 *
  // sqrt(64 / 63) = 0.100791.
  const double sd1 = std::sqrt(64.0 / 63.0) * (high - low) / 2;
  // The shell is constant and adds no variance, so the difference of the means, 0.1, is divided by
  // 0.100791 / 8, which gives 7.937.
  const double sepfom = (mean1 - low) / std::sqrt(sd1 * sd1 / 64);
  std::ostringstream expected;
  expected << std::fixed << std::setprecision(6) << "1\t64\t8\t8\t8\t11\t11\t11\t" << low << "\t" << high << "\t"
           << mean1 << "\t" << sd1 << "\t" << std::setprecision(3) << sepfom << "\t0.500000\n";
  // Checks the expected text itself, so that a formatting slip in the test is not mistaken for one
  // in the writer.
  EXPECT_EQ(expected.str().substr(0, 28), "1\t64\t8\t8\t8\t11\t11\t11\t0.600000");
  EXPECT_EQ(slurp(dir.file("objinfo.txt")), kInfoHeader + expected.str());
}

// Objects are the labels present: a gap in the numbering is skipped, and an object that
// leaves no background around it gets undefined figures.
TEST(SubVolumes, GapsInLabelsAndObjectsWithoutShell) {
  ScratchDirectory dir;
  auto density = floatVolume(6, 6, 6, [](int, int, int) { return 0.5f; });
  // Label 3 fills the volume while 1 and 2 are absent, so the single object must be reported under
  // 3, not renumbered to 1.
  auto labels = labelVolume(6, 6, 6, [](int, int, int) { return 3; });
  const int statsAndRaw[5] = {0, 1, 0, 0, 1};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(plainRecord(density), labels, 4, dir.str(), statsAndRaw, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "write object mask and densities\nboundbox for obj 3 is 0x0x0 -> 5x5x5\n");
  // All 216 voxels hold 0.5, so the deviation is 0; with no shell to compare against, both figures
  // print as nan.
  EXPECT_EQ(slurp(dir.file("objinfo.txt")),
            kInfoHeader + "3\t216\t0\t0\t0\t5\t5\t5\t0.500000\t0.500000\t0.500000\t0.000000\tnan\tnan\n");
  EXPECT_TRUE(fs::exists(dir.file("object_3_filt_6x6x6.raw")));
  EXPECT_FALSE(fs::exists(dir.file("object_1_filt_6x6x6.raw")));
}

TEST(SubVolumes, VTKSubVolumeKeepsItsPlaceAndMaskMarksTheObject) {
  ScratchDirectory dir;
  auto inObject = [](int x, int y, int z) { return x >= 8 && x <= 11 && y >= 8 && y <= 11 && z >= 8 && z <= 11; };
  auto labels = labelVolume(20, 20, 20, [&](int x, int y, int z) { return inObject(x, y, z) ? 1 : 0; });
  auto density = floatVolume(20, 20, 20, [](int x, int y, int z) { return x + 100.0f * y + 10000.0f * z; });
  FloatVolume::SpacingType spacing;
  spacing.Fill(2.0);
  density->SetSpacing(spacing);
  labels->SetSpacing(spacing);
  const int vtkOnly[5] = {1, 0, 0, 0, 0};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(plainRecord(density), labels, 10, dir.str(), vtkOnly, 2);
  ::testing::internal::GetCapturedStderr();
  // Edge 10: start 8 - 3 = 5 along each axis.
  auto filt = readVTK<FloatVolume>(dir.file("object_1_filt.vtk"));
  EXPECT_EQ(filt->GetLargestPossibleRegion().GetSize(), (FloatVolume::SizeType{{10, 10, 10}}));
  // The density encodes the position, so 5 + 500 + 50000 shows that the crop begins at (5, 5, 5).
  EXPECT_EQ(filt->GetPixel({{0, 0, 0}}), 5 + 500.0f + 50000.0f);
  // Start index 5 times spacing 2.0 moves the origin to 10, so the sub-volume still overlays the
  // full one in space.
  EXPECT_DOUBLE_EQ(filt->GetOrigin()[0], 10.0);
  auto lab = readVTK<LabelVolume>(dir.file("object_1_lab.vtk"));
  const auto mask = voxels(lab.GetPointer());
  // The object has 4 * 4 * 4 voxels. With a margin of three it begins at offset 3, and offset 2
  // along x is still background.
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 64);
  EXPECT_EQ(lab->GetPixel({{3, 3, 3}}), 1);
  EXPECT_EQ(lab->GetPixel({{2, 3, 3}}), 0);
}

TEST(SubVolumes, MRCSubVolumesScaleTheGridWithTheRecord) {
  ScratchDirectory dir;
  auto labels = labelVolume(20, 20, 20, [](int x, int y, int z) {
    return (x >= 8 && x <= 11 && y >= 8 && y <= 11 && z >= 8 && z <= 11) ? 1 : 0;
  });
  auto density = floatVolume(20, 20, 20, [](int, int, int) { return 1.0f; });
  ss_floatvolume record = plainRecord(density);
  record.mx = 40;  // twice the voxel count along x
  record.xvoxel = 1.5f;
  const int mrcOnly[5] = {0, 0, 0, 1, 0};
  ::testing::internal::CaptureStderr();
  writeSubVolumes(record, labels, 10, dir.str(), mrcOnly, 2);
  ::testing::internal::GetCapturedStderr();
  MRCFile filt(dir.file("object_1_filt.mrc"));
  EXPECT_EQ(filt.word(1), 10);
  EXPECT_EQ(filt.word(4), 2);
  // The grid shrinks with the crop: 10 of 20 voxels keep half of mx, which is 20, and 20 intervals
  // of 1.5 make the length 30. Along y, where nothing was changed, both are 10.
  EXPECT_EQ(filt.word(8), 20);
  EXPECT_EQ(filt.word(9), 10);
  EXPECT_EQ(filt.real(11), 30.0f);
  EXPECT_EQ(filt.real(12), 10.0f);
  MRCFile lab(dir.file("object_1_lab.mrc"));
  EXPECT_EQ(lab.word(4), 1);
  // The mask takes its grid from the same record, though its 1000 voxels are stored in two bytes
  // each.
  EXPECT_EQ(lab.word(8), 20);
  ASSERT_EQ(lab.bytes.size(), 1024u + 2 * 1000);
}

}  // namespace
