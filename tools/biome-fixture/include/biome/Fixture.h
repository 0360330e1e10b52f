#pragma once

// Writes sample mirrored-stream trees: device folders of segment files whose
// records are real protobuf bytes, and the stream sync database. Every writer
// also says what a correct reader must return, so tests compare against it.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vumo::fixture {

using Bytes = std::vector<std::uint8_t>;

// A focus event as a correct reader returns it: the identifier is valid UTF-8
// in NFC. Ordered by time, then identifier bytes, then a stop before a start.
struct Event {
  double time = 0;
  std::string bundleID;
  bool isStart = false;
  friend auto operator<=>(const Event&, const Event&) = default;
};

// The fields of one app-in-focus record as written; an absent field is left out.
struct Record {
  std::optional<std::uint64_t> kind = 1;  // field 2; 1 marks a focus event
  std::optional<std::uint64_t> state;     // field 3; 1 start, anything else stop
  std::optional<double> time;             // field 4, seconds since 2001
  std::optional<std::string> bundle;      // field 6, raw bytes (need not be UTF-8)
  bool timeAsFixed32 = false;             // field 4 with the wrong wire type
  bool bundleAsVarint = false;            // field 6 with the wrong wire type
  // The other fields real records carry (1, 5, 7 to 13); the reader skips them.
  bool extras = true;
  std::uint64_t extrasSeed = 0;  // varies which extras appear and what they hold
  // A second field 6 after the first; the first occurrence is the one that counts.
  std::optional<std::string> repeatedBundle;
};

// The protobuf message of a record, written with CodedOutputStream.
Bytes encode(const Record& record);
// A well-formed record of `event`.
Record focusRecord(const Event& event, std::uint64_t extrasSeed = 0);

// Record states in the entry table.
inline constexpr std::uint32_t live = 1;
inline constexpr std::uint32_t deleted = 3;

// How a segment file's entry table is damaged at one entry. The walk stops
// there: that entry and all later ones are never read.
enum class Damage {
  endPastFile,     // the entry's end lies beyond the end of the file
  endBeforeStart,  // the entry's end lies before its record's payload
  zeroEnd,         // an empty entry, which ends the table
};

// One segment file, built in memory.
class Segment {
 public:
  struct Entry {
    Bytes payload;
    std::uint32_t state = live;
    std::optional<Event> event;  // what the record means, when it is a focus event
  };

  // Appends a record; `event` is what a reader makes of it if it is live.
  void add(Bytes payload, std::uint32_t state = live, std::optional<Event> event = std::nullopt);
  // Appends a live record of `event`, whose identifier must already read as
  // itself (valid UTF-8 in NFC); for other bytes, add an encoded Record.
  void add(const Event& event, std::uint64_t extrasSeed = 0);
  void damageAt(std::size_t entry, Damage damage);
  void setSignature(std::string signature) { signature_ = std::move(signature); }

  const std::vector<Entry>& entries() const { return entries_; }
  // The file's bytes: header, 4-aligned records with 8-byte headers, zeros,
  // then the 16-byte entries from the back.
  Bytes bytes() const;
  // The events a correct reader returns, in entry order.
  std::vector<Event> expected() const;

 private:
  std::vector<Entry> entries_;
  std::optional<std::pair<std::size_t, Damage>> damage_;
  std::string signature_ = "SEGB";
};

// Writes the file and dates it an hour back, as a file the mirror finished.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// home/Library/Biome/streams/restricted/App.InFocus/remote/id
std::filesystem::path deviceFolder(const std::filesystem::path& home, const std::string& id);

// A device folder holding one segment file named "1" with `events` in the
// given order (identifiers valid UTF-8 in NFC); returns the folder.
std::filesystem::path writeDevice(const std::filesystem::path& home, const std::string& id,
                                  const std::vector<Event>& events);

// One row of DevicePeer; an absent value is SQL NULL.
struct PeerRow {
  std::optional<std::string> deviceIdentifier;
  std::optional<std::int64_t> platform;
  std::optional<double> lastSyncUnix;  // seconds since 1970
};

struct SyncDatabaseOptions {
  // WAL mode, with the rows from `walFrom` on only in sync.db-wal: a reader
  // that copies sync.db alone does not see them.
  bool wal = false;
  std::size_t walFrom = 0;
  // Grows the file with an unrelated table to about this many bytes.
  std::size_t fillBytes = 0;
};

// home/Library/Biome/sync/sync.db with a DevicePeer table holding `rows` in order.
// Throws std::runtime_error when SQLite fails.
std::filesystem::path writeSyncDatabase(const std::filesystem::path& home, const std::vector<PeerRow>& rows,
                                        const SyncDatabaseOptions& options = {});

// --- Whole trees ---

struct Options {
  std::filesystem::path home;
  int days = 7;
  std::uint64_t seed = 1;
  bool watch = false;
  bool mac = false;
  bool wal = false;
  // The last day covered is the local day of `endDate` ("YYYY-MM-DD"), whole;
  // or, with `now`, the day of `now`, with nothing after `now`.
  std::string endDate = "2025-03-07";
  std::optional<double> now;  // seconds since 2001
  std::string zone = "UTC";
  int sessionsPerDay = 40;  // phone unlocks per day; the watch and the Mac get fewer
  std::size_t syncFillBytes = 0;
};

// The options of the benchmark tree: 60 days, about 150,000 records.
Options largeOptions(std::filesystem::path home, std::uint64_t seed = 1);

struct Device {
  std::string id;
  std::string role;                // "phone", "watch" or "mac"
  std::string kind;                // what a reader reports: "iOS", "mac" or "unknown"
  std::optional<double> lastSync;  // seconds since 2001, as a reader reports it
  std::vector<Event> events;       // sorted, what ScreenTime::events returns
};

struct Stats {
  std::size_t files = 0, records = 0, liveEvents = 0, deletedRecords = 0, junkRecords = 0, unreadRecords = 0,
              bytes = 0;
};

struct Manifest {
  std::uint64_t seed = 0;
  std::string zone;
  double firstDay = 0;          // start of the first local day covered, seconds since 2001
  double lastDay = 0;           // start of the last
  std::vector<Device> devices;  // phone first, then the watch and the Mac when asked for
  std::vector<PeerRow> peers;   // the rows of DevicePeer, in order
  Stats stats;
};

// Writes the tree under options.home. The same options give the same bytes.
// Throws std::runtime_error or std::invalid_argument on bad options or write failures.
Manifest generate(const Options& options);

nlohmann::json toJson(const Manifest& manifest);
Manifest manifestFromJson(const nlohmann::json& json);
// home/biome-fixture.json
std::filesystem::path manifestPath(const std::filesystem::path& home);

}  // namespace vumo::fixture
