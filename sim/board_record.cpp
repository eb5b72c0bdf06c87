/*
 * Collects one incoming image at a time in staged_, hashing it as it arrives, and then files it as
 * a partition, keeps it as the download buffer or drops it. A stream runs StartImage, AddImage for
 * each piece, then StoreImage, KeepDownload or DropImage. FlashDownload later writes the kept
 * download into a partition, whole or expanded from its sparse form. Its two sparse helpers run
 * under the lock it holds and must not take mu_ again, as the mutex is not recursive.
 */
#include "sim/board_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imageformat/sparse_format.h"

namespace sim {

void BoardRecord::StartImage(std::uint64_t expectedBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Leftovers of an unfinished stream go here, so their bytes, head and hash cannot mix with the
  // new image.
  staged_ = Image{};
  // Only a modest reservation: the announced size comes from the host and may lie.
  if (keepBytes_) staged_.record.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      expectedBytes, 64u << 20)));
}

void BoardRecord::AddImage(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (keepBytes_) staged_.record.bytes.insert(staged_.record.bytes.end(), p, p + bytes);
  // The header may arrive split over several calls. With 10 head bytes still missing and 64
  // arriving, n is 10.
  if (staged_.head.size() < imageformat::kSparseHeaderSize) {
    const std::size_t n = std::min(bytes, imageformat::kSparseHeaderSize - staged_.head.size());
    staged_.head.insert(staged_.head.end(), p, p + n);
  }
  staged_.hash.Add(p, bytes);
  // Counted separately, because record.bytes stays empty when only sizes are kept.
  staged_.record.size += bytes;
}

void BoardRecord::StoreImage(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  PartitionRecord& target = partitions_[name];
  // Both counters belong to the partition, not the image, so they are saved before the move
  // overwrites the whole record.
  const std::uint32_t writes = target.writes + 1;
  const std::uint32_t erases = target.erases;
  target = std::move(staged_.record);
  target.hash = staged_.hash.Value();
  target.writes = writes;
  target.erases = erases;
  staged_ = Image{};
}

void BoardRecord::DropImage() {
  std::lock_guard<std::mutex> lock(mu_);
  staged_ = Image{};
}

void BoardRecord::KeepDownload() {
  std::lock_guard<std::mutex> lock(mu_);
  download_ = std::move(staged_.record);
  download_->hash = staged_.hash.Value();
  // The head moves along with the download, so a sparse image is recognised even when its bytes
  // were not kept.
  downloadHead_ = std::move(staged_.head);
  staged_ = Image{};
}

bool BoardRecord::FlashDownload(const std::string& name, std::string* failure) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!download_) {
    *failure = "no image downloaded";
    return false;
  }
  // Work happens on a copy: a refused image returns early and leaves the partition and its
  // counters untouched.
  PartitionRecord result = partitions_.count(name) != 0 ? partitions_[name] : PartitionRecord{};
  if (imageformat::HasSparseMagic(downloadHead_.data(), downloadHead_.size())) {
    if (!FlashSparse(result, failure)) return false;
  } else {
    const std::uint32_t writes = result.writes;
    const std::uint32_t erases = result.erases;
    // Copied, not moved, so one download can be flashed to several partitions.
    result = *download_;
    result.writes = writes;
    result.erases = erases;
  }
  ++result.writes;
  partitions_[name] = std::move(result);
  return true;
}

// Without the bytes (a record that keeps only sizes) the header is all there
// is to check, and the partition's hash is not known.
bool BoardRecord::FlashSparse(PartitionRecord& target, std::string* failure) {
  imageformat::FormatError error;
  if (!keepBytes_) {
    const auto header = imageformat::ParseSparseHeader(downloadHead_.data(), downloadHead_.size(), &error);
    if (!header) {
      *failure = "sparse image: " + error.what;
      return false;
    }
    target.bytes.clear();
    // Widened before multiplying: 1,048,576 blocks of 4096 bytes make 4,294,967,296, which would
    // wrap to 0 in 32 bits.
    target.size = static_cast<std::uint64_t>(header->totalBlocks) * header->blockSize;
    target.hash = 0;
    return true;
  }
  const std::vector<std::uint8_t>& in = download_->bytes;
  const auto layout = imageformat::ParseSparseLayout(in.data(), in.size(), &error);
  if (!layout) {
    *failure = "sparse image: " + error.what + " at byte " + std::to_string(error.offset);
    return false;
  }
  // A partition that already has runs stays with runs even for a small image, since the byte path
  // below never reads them.
  if (layout->ExpandedSize() > kHeldPartitionBytes || !target.runs.empty()) {
    FlashSparseRuns(*layout, in, target);
    return true;
  }
  target.bytes.resize(static_cast<std::size_t>(layout->ExpandedSize()), 0);
  for (const imageformat::Extent& e : layout->extents) {
    std::uint8_t* dst = target.bytes.data() + static_cast<std::size_t>(e.firstBlock) * layout->blockSize;
    const std::size_t n = static_cast<std::size_t>(e.blocks) * layout->blockSize;
    if (e.kind == imageformat::ExtentKind::kData) {
      std::memcpy(dst, in.data() + e.source, n);
    } else {
      for (std::size_t o = 0; o < n; o += 4) std::memcpy(dst + o, &e.fill, 4);
    }
  }
  target.size = target.bytes.size();
  // Hashed afresh, because the download's own hash covers the sparse file, not its expanded
  // contents.
  target.hash = StreamHash::Of(target.bytes.data(), target.bytes.size());
  return true;
}

// A partition too large to hold takes the image's extents as runs.
void BoardRecord::FlashSparseRuns(const imageformat::BlockLayout& layout, const std::vector<std::uint8_t>& in,
                                  PartitionRecord& target) {
  if (!target.bytes.empty()) {
    PartitionRun held;
    // The length must be read before the move empties the vector.
    held.length = target.bytes.size();
    held.bytes = std::move(target.bytes);
    target.bytes.clear();
    WritePartitionRun(target.runs, std::move(held));
  }
  for (const imageformat::Extent& e : layout.extents) {
    // No run is written for a skipped range, so what the partition's runs held there stays.
    if (e.kind == imageformat::ExtentKind::kSkip) continue;
    PartitionRun run;
    // With 4096-byte blocks, firstBlock 3 and blocks 2 give offset 12288 and length 8192.
    run.offset = static_cast<std::uint64_t>(e.firstBlock) * layout.blockSize;
    run.length = static_cast<std::uint64_t>(e.blocks) * layout.blockSize;
    if (e.kind == imageformat::ExtentKind::kData) {
      const auto first = in.begin() + static_cast<std::ptrdiff_t>(e.source);
      run.bytes.assign(first, first + static_cast<std::ptrdiff_t>(run.length));
    } else {
      run.fill = e.fill;
    }
    WritePartitionRun(target.runs, std::move(run));
  }
  target.size = layout.ExpandedSize();
  target.hash = 0;
}

void BoardRecord::Erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  PartitionRecord& target = partitions_[name];
  target.bytes.clear();
  target.runs.clear();
  target.size = 0;
  // The hash of an empty stream, as the contents are known to be empty; 0 is used where the hash
  // is unknown.
  target.hash = StreamHash().Value();
  ++target.erases;
}

void BoardRecord::AddTransfer(TranscriptEntry entry, const void* data) {
  // The entry is still private to this call, so copying and hashing need no lock.
  if (keepBytes_ && data != nullptr && entry.crossed != 0) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    entry.bytes.assign(p, p + entry.crossed);
    entry.hash = StreamHash::Of(p, entry.crossed);
  }
  std::lock_guard<std::mutex> lock(mu_);
  transcript_.push_back(std::move(entry));
}

std::map<std::string, PartitionRecord> BoardRecord::Partitions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return partitions_;
}

std::optional<PartitionRecord> BoardRecord::Partition(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = partitions_.find(name);
  // An erased partition still has a record, of size 0; nullopt means the name has none.
  if (it == partitions_.end()) return std::nullopt;
  return it->second;
}

std::vector<TranscriptEntry> BoardRecord::Transcript() const {
  std::lock_guard<std::mutex> lock(mu_);
  return transcript_;
}

// The staged image is left alone, so a stream in progress can still be stored afterwards. Write
// and erase counts restart with their records.
void BoardRecord::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  partitions_.clear();
  transcript_.clear();
  download_.reset();
  downloadHead_.clear();
}

}  // namespace sim
