/*
 * ComponentSink turns each typed GifSink call into a GifComponent operation on the shared
 * GifRecords. Begin and AddFrame first write the declared size or the frame delay into the
 * records, so those values reach the component only through the records.
 */
#include "gif/host/gif_sink.h"

#include "gif/host/gif_component.h"

namespace veldrin {

void ComponentSink::PrepareA() { gif_.PrepareA(records_); }
void ComponentSink::PrepareB() { gif_.PrepareB(records_); }

void ComponentSink::Begin(std::int32_t width, std::int32_t height) {
  records_.SetDeclaredSize(width, height);
  gif_.Begin(records_);
}

std::size_t ComponentSink::frame_headroom() const { return GifComponent::kFrameHeadroom; }

bool ComponentSink::AddFrame(std::vector<std::uint8_t>& set, std::int32_t delay) {
  records_.SetFrameDelay(delay);
  return gif_.AddFrameInPlace(records_, set);
}

bool ComponentSink::Save(const std::string& file_name, int* written, int* failure) {
  return gif_.SaveKeepingFile(records_, file_name, written, failure);
}

}  // namespace veldrin
