#include "pipeline/install_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

using ::testing::HasSubstr;

PrepareResult record(std::string appPath, std::string diskPath) {
  PrepareResult r;
  r.Uid = 1001;
  r.AppPath = std::move(appPath);
  r.VmDiskPath = std::move(diskPath);
  r.VmDiskSizeGB = 120;
  r.VmDiskVariant = "RawDisk";
  return r;
}

TEST(InstallRecordEncoding, ExactBytes) {
  struct Case {
    const char* name;
    PrepareResult in;
    std::string want;
  };
  PrepareResult negative = record("/a", "/b");
  negative.Uid = -7;
  negative.VmDiskSizeGB = 0;
  negative.VmDiskVariant = "Fixed";
  negative.NeedReinstall = true;
  const Case cases[] = {
      {"default Windows installation",
       record(R"(C:\ProgramData\PeliraCloud)", R"(C:\ProgramData\PeliraCloud\vmdata)"),
       R"({"Uid":1001,"AppPath":"C:\\ProgramData\\PeliraCloud","VmDiskPath":"C:\\ProgramData\\PeliraCloud\\vmdata","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})"},
      {"html characters escaped", record("/a<b>&c", "/d"),
       R"({"Uid":1001,"AppPath":"/a\u003cb\u003e\u0026c","VmDiskPath":"/d","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})"},
      {"quotes and control characters", record("/a\"b\\c", "/t\tn\nr\rx\x01"),
       R"({"Uid":1001,"AppPath":"/a\"b\\c","VmDiskPath":"/t\tn\nr\rx\u0001","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})"},
      {"unicode kept as UTF-8", record("D:\\数据\\Pelira", "/ü/🙂"),
       R"({"Uid":1001,"AppPath":"D:\\数据\\Pelira","VmDiskPath":"/ü/🙂","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})"},
      {"line separators and invalid bytes", record("/a\xE2\x80\xA8\xE2\x80\xA9", "/b\xff\xC0\xAFz"),
       R"({"Uid":1001,"AppPath":"/a\u2028\u2029","VmDiskPath":"/b\ufffd\ufffd\ufffdz","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})"},
      {"negative, zero and true", negative,
       R"({"Uid":-7,"AppPath":"/a","VmDiskPath":"/b","VmDiskSizeGB":0,"VmDiskVariant":"Fixed","NeedReinstall":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeInstallRecord(c.in), c.want);
  }
}

TEST(InstallRecordEncoding, ReadsBackWhatItWrites) {
  PrepareResult r = record("C:\\a<b>&\"c\"\\数据", "/d\te\u2028");
  r.NeedReinstall = true;
  auto back = decodeInstallRecord(encodeInstallRecord(r));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);
}

TEST(InstallRecordDecoding, KeysAndValues) {
  struct Case {
    const char* name;
    std::string in;
    PrepareResult want;
  };
  PrepareResult full = record("/app", "/app/vmdata");
  PrepareResult noVariant = full;
  noVariant.VmDiskVariant = "";
  PrepareResult reinstall = full;
  reinstall.NeedReinstall = true;
  PrepareResult onlyUid;
  onlyUid.Uid = 5;
  PrepareResult extremes;
  extremes.Uid = -9223372036854775807 - 1;
  extremes.VmDiskSizeGB = 9223372036854775807;
  const Case cases[] = {
      {"as written",
       R"({"Uid":1001,"AppPath":"/app","VmDiskPath":"/app/vmdata","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":false})",
       full},
      {"lower-case keys, blanks, other order",
       R"( { "vmdisksizegb" : 120, "uid":1001, "apppath":"/app", "vmdiskpath":"/app/vmdata",
            "vmdiskvariant":"RawDisk", "needreinstall":false } )",
       full},
      {"mixed case and unknown keys",
       R"({"UID":1001,"appPath":"/app","VMDISKPATH":"/app/vmdata","VmDiskSizeGb":120,"VmDiskVariant":"RawDisk","Extra":{"x":[1,2]},"Version":3})",
       full},
      {"kelvin sign and long s fold like k and s",
       "{\"Uid\":1001,\"AppPath\":\"/app\",\"VmDi\xC5\xBF\xE2\x84\xAAPath\":\"/app/vmdata\","
       "\"VmDiskSizeGB\":120,\"VmDiskVariant\":\"RawDisk\"}",
       full},
      {"variant missing",
       R"({"Uid":1001,"AppPath":"/app","VmDiskPath":"/app/vmdata","VmDiskSizeGB":120})", noVariant},
      {"NeedReinstall true",
       R"({"Uid":1001,"AppPath":"/app","VmDiskPath":"/app/vmdata","VmDiskSizeGB":120,"VmDiskVariant":"RawDisk","NeedReinstall":true})",
       reinstall},
      {"nulls leave fields zero",
       R"({"Uid":5,"AppPath":null,"VmDiskSizeGB":null,"NeedReinstall":null})", onlyUid},
      {"later spelling wins", R"({"uid":1,"Uid":5})", onlyUid},
      {"empty object", "{}", PrepareResult{}},
      {"null document", "null", PrepareResult{}},
      {"64-bit limits", R"({"Uid":-9223372036854775808,"VmDiskSizeGB":9223372036854775807})",
       extremes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeInstallRecord(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(InstallRecordDecoding, Failures) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // part of the message
  };
  const Case cases[] = {
      {"uid as string", R"({"Uid":"1001"})",
       "cannot unmarshal string into field Uid of type int64"},
      {"size with a fraction", R"({"VmDiskSizeGB":1.5})",
       "cannot unmarshal number 1.5 into field VmDiskSizeGB of type int64"},
      {"size in exponent form", R"({"VmDiskSizeGB":1e3})", "field VmDiskSizeGB of type int64"},
      {"uid beyond 64 bits", R"({"Uid":9223372036854775808})", "field Uid of type int64"},
      {"path as number", R"({"AppPath":7})",
       "cannot unmarshal number 7 into field AppPath of type string"},
      {"variant as bool", R"({"vmdiskvariant":true})",
       "cannot unmarshal bool into field VmDiskVariant"},
      {"flag as string", R"({"NeedReinstall":"false"})", "field NeedReinstall of type bool"},
      {"array document", "[1]", "cannot unmarshal array"},
      {"empty file", "", "parse error"},
      {"truncated", R"({"Uid":1001,"AppPath":"C:\\Pro)", "parse error"},
      {"trailing text", R"({"Uid":1} x)", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeInstallRecord(c.in);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr(c.want));
    EXPECT_THAT(got.error().message(), ::testing::Not(HasSubstr("json.exception")));
  }
}

}  // namespace
}  // namespace pelira
