#include "tools/jetdb/row_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace jetdb {
namespace {

using jet::Status;

// Lines collected and written in chunks.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) { buffer_.reserve(kOutputChunk + 4096); }
  std::string* buffer() { return &buffer_; }
  void LineDone() {
    if (buffer_.size() >= kOutputChunk) Flush();
  }
  void Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::ostream& out_;
  std::string buffer_;
};

// The columns of a row's bytes. A damaged row is named only then (cracked
// again for the message), as QueryRows does.
Status Crack(const jet::Table& table, std::string_view bytes, jet::RowId id,
             std::vector<jet::RawValue>* raw) {
  static const std::string kUnnamed;
  if (jet::CrackRow(table.def(), bytes, kUnnamed, raw).ok()) return Status::OK();
  return jet::CrackRow(table.def(), bytes, table.Where(id), raw);
}

Status WriteOnOneThread(jet::QueryRows* rows, RowText* text, Output* out) {
  std::vector<jet::RawValue> raw;
  bool has = false;
  while (true) {
    JET_RETURN_IF_ERROR(rows->FindNext(&has));
    if (!has) break;
    JET_RETURN_IF_ERROR(Crack(*rows->table(), rows->row_bytes(), rows->row_id(), &raw));
    JET_RETURN_IF_ERROR(text->Append(raw, out->buffer()));
    out->LineDone();
  }
  out->Flush();
  return Status::OK();
}

// Rows copied out of their pages: the pager's pages stay on its thread.
struct Batch {
  struct Row {
    size_t offset;
    size_t size;
    jet::RowId id;
  };
  std::string bytes;
  std::vector<Row> rows;

  void Add(std::string_view row, jet::RowId id) {
    rows.push_back(Row{bytes.size(), row.size(), id});
    bytes.append(row);
  }
  std::string_view BytesOf(const Row& r) const { return {bytes.data() + r.offset, r.size}; }
};

// Large enough that handing one over costs little beside its rows, small
// enough that the other thread starts soon and memory stays flat.
constexpr size_t kBatchBytes = size_t{1} << 18;
constexpr size_t kBatches = 4;

// Batches passed from the reading thread to the writing one, in order, and
// back empty.
class BatchQueue {
 public:
  BatchQueue() : storage_(kBatches) {
    for (Batch& b : storage_) empty_.push_back(&b);
  }
  // Reader: an empty batch to fill; nullptr once the writer has stopped.
  Batch* TakeEmpty() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return stopped_ || !empty_.empty(); });
    if (stopped_) return nullptr;
    Batch* b = empty_.front();
    empty_.pop_front();
    b->bytes.clear();
    b->rows.clear();
    return b;
  }
  void PutFull(Batch* b) {
    std::lock_guard lock(mu_);
    full_.push_back(b);
    ready_.notify_all();
  }
  // Reader: no batch follows.
  void Finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    ready_.notify_all();
  }
  // Writer: the next full batch; nullptr after the last.
  Batch* TakeFull() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return finished_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    Batch* b = full_.front();
    full_.pop_front();
    return b;
  }
  void PutEmpty(Batch* b) {
    std::lock_guard lock(mu_);
    empty_.push_back(b);
    ready_.notify_all();
  }
  // Writer: takes no more (it failed).
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Batch> storage_;
  std::deque<Batch*> empty_, full_;
  bool finished_ = false;
  bool stopped_ = false;
};

// The reading half: the rows' bytes into batches, until the end, an error,
// or the writer's stop.
Status ReadBatches(jet::QueryRows* rows, BatchQueue* queue) {
  Batch* batch = nullptr;
  bool has = false;
  while (true) {
    Status s = rows->FindNext(&has);
    if (!s.ok() || !has) {
      if (batch != nullptr) queue->PutFull(batch);
      queue->Finish();
      return s;
    }
    if (batch == nullptr && (batch = queue->TakeEmpty()) == nullptr) return Status::OK();
    batch->Add(rows->row_bytes(), rows->row_id());
    if (batch->bytes.size() >= kBatchBytes) {
      queue->PutFull(batch);
      batch = nullptr;
    }
  }
}

// The writing half: every batch's rows cracked and formatted, in order.
Status WriteBatches(const jet::Table& table, RowText* text, BatchQueue* queue, Output* out) {
  std::vector<jet::RawValue> raw;
  while (Batch* batch = queue->TakeFull()) {
    for (const Batch::Row& r : batch->rows) {
      Status s = Crack(table, batch->BytesOf(r), r.id, &raw);
      if (s.ok()) s = text->Append(raw, out->buffer());
      if (!s.ok()) {
        queue->Stop();
        return s;
      }
      out->LineDone();
    }
    queue->PutEmpty(batch);
  }
  return Status::OK();
}

}  // namespace

Status WriteRows(jet::QueryRows* rows, RowText* text, std::ostream& out) {
  Output output(out);
  output.buffer()->append(text->Header());
  if (text->reads_pages()) return WriteOnOneThread(rows, text, &output);
  BatchQueue queue;
  Status written;
  std::thread writer;
  try {
    writer = std::thread([&] { written = WriteBatches(*rows->table(), text, &queue, &output); });
  } catch (const std::system_error&) {
    return WriteOnOneThread(rows, text, &output);  // no thread to be had: all on this one
  }
  const Status read = ReadBatches(rows, &queue);
  writer.join();
  // A row the writer refused comes before any the reader failed on.
  JET_RETURN_IF_ERROR(written);
  JET_RETURN_IF_ERROR(read);
  output.Flush();
  return Status::OK();
}

}  // namespace jetdb
