// The component sink: generation's typed calls reaching a loaded component as the records and
// arguments it is called with. A recording component (recorder_component.cpp) writes down what
// it receives.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/host/gif_component.h"
#include "gif/host/gif_sink.h"

namespace {

namespace fs = std::filesystem;
using veldrin::ComponentSink;
using veldrin::GifComponent;
using veldrin::GifRecords;

class ComponentSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldrin-sink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::copy_file(VELDRIN_RECORDER_PATH, dir_ / "gif89a.fne");
    log_ = dir_ / "component.log";
    setenv("VELDRIN_RECORDER_LOG", log_.c_str(), 1);
    GifComponent::LoadError error = GifComponent::LoadError::None;
    gif_ = GifComponent::Load(dir_.string(), &error);
    ASSERT_NE(gif_, nullptr);
    sink_.emplace(*gif_, records_);
  }
  void TearDown() override {
    sink_.reset();
    gif_.reset();
    unsetenv("VELDRIN_RECORDER_LOG");
    unsetenv("VELDRIN_RECORDER_REFUSE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The log without the start-up notification, emptied afterwards.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Notify", 0) != 0) calls.push_back(line);
    fs::remove(log_);
    return calls;
  }
  std::vector<std::uint8_t> Frame(std::size_t bytes) {
    std::vector<std::uint8_t> set(sink_->frame_headroom() + bytes, 0x42);
    return set;
  }

  fs::path dir_, log_;
  GifRecords records_;
  std::unique_ptr<GifComponent> gif_;
  std::optional<ComponentSink> sink_;
};

// The declared size and the delay are stored in 16 bits: their low 16 bits.
TEST_F(ComponentSinkTest, SizesAndDelaysKeepTheirLow16Bits) {
  sink_->PrepareA();
  sink_->PrepareB();
  sink_->Begin(-5, 70000);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"PrepareA", "PrepareB", "Begin 65531 4464 0000fffb 00001170 1"}));

  const struct {
    std::int32_t delay;
    const char* word;  // the 32-bit word at offset 0 of the frame record
  } cases[] = {{8, "00000008"}, {70000, "00001170"}, {-1, "0000ffff"}, {0, "00000000"}, {-65536, "00000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    std::vector<std::uint8_t> set = Frame(3);
    EXPECT_TRUE(sink_->AddFrame(set, c.delay));
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{std::string("AddFrame ") + c.word + " 1 3"});
  }
  std::vector<std::uint8_t> empty = Frame(0);
  EXPECT_TRUE(sink_->AddFrame(empty, 8));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"AddFrame 00000008 1 0"});
}

// A frame is refused only when the component answers false; silence is taken as added.
TEST_F(ComponentSinkTest, OnlyAnExplicitNoRefusesAFrame) {
  setenv("VELDRIN_RECORDER_REFUSE", "2", 1);
  sink_->Begin(10, 10);
  std::vector<bool> added;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> set = Frame(4);
    added.push_back(sink_->AddFrame(set, 8));
  }
  EXPECT_EQ(added, (std::vector<bool>{true, false, true}));
}

// Save hands the component a file the program made beside the name, renames it over the name,
// and keeps a descriptor of what it wrote; a failure gives the writer's error number.
TEST_F(ComponentSinkTest, SaveWritesTheNameAndKeepsTheFile) {
  sink_->Begin(10, 10);
  std::vector<std::uint8_t> set = Frame(4);
  sink_->AddFrame(set, 8);
  const std::string name = (dir_ / "out.gif").string();
  int written = -1, failure = -1;
  ASSERT_TRUE(sink_->Save(name, &written, &failure));
  ASSERT_GE(written, 0);
  char head[16] = {};
  EXPECT_GT(::pread(written, head, sizeof head - 1, 0), 0);
  ::close(written);
  EXPECT_EQ(std::string(head), "frames 1\n");
  EXPECT_EQ(TakeCalls().back(), "Save " + name);
  std::ifstream in(name);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frames 1");

  written = 7;
  EXPECT_FALSE(sink_->Save((dir_ / "no-such-folder" / "x.gif").string(), &written, &failure));
}

}  // namespace
