#include "vumo/Syncer.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "vumo/Devices.h"
#include "vumo/ScreenTime.h"

namespace vumo {

namespace {

// A device id names a folder inside the stream folder; one that is not a
// single plain name (it cannot be, coming from a listing, but it is outside
// data) must never lead anywhere else.
bool isPlainFolderName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// A day without usage is recorded as done, but nothing is uploaded for it.
bool isUploaded(const DayReport& report) { return !report.apps.empty(); }

const VumoAPI::APIError* serviceError(const std::optional<VumoAPI::Error>& error) {
  return error ? std::get_if<VumoAPI::APIError>(&*error) : nullptr;
}

}  // namespace

Syncer::Failure Syncer::Failure::upload(VumoAPI::Error error) {
  return Failure{Case::upload, std::move(error), {}};
}

Syncer::Failure Syncer::Failure::of(Case kind) { return Failure{kind, std::nullopt, {}}; }

Syncer::Failure Syncer::Failure::unreadable(std::filesystem::path folder) {
  return Failure{Case::streamUnreadable, std::nullopt, std::move(folder)};
}

Syncer::Failure Syncer::Failure::peersUnreadable(std::filesystem::path database) {
  return Failure{Case::peersUnreadable, std::nullopt, std::move(database)};
}

Syncer::Failure Syncer::Failure::damaged(std::filesystem::path file) {
  return Failure{Case::streamDamaged, std::nullopt, std::move(file)};
}

bool Syncer::Failure::isExpiredSession() const {
  const auto* api = serviceError(error);
  return kind == Case::upload && api != nullptr && api->kind == VumoAPI::APIError::Case::unauthorized;
}

bool Syncer::Failure::isNetwork() const {
  const auto* api = serviceError(error);
  return kind == Case::upload && api != nullptr && api->kind == VumoAPI::APIError::Case::network;
}

bool Syncer::Failure::isThrottled() const {
  const auto* api = serviceError(error);
  return kind == Case::upload && api != nullptr && api->kind == VumoAPI::APIError::Case::tooManyAttempts;
}

std::optional<std::chrono::seconds> Syncer::Failure::retryAfter() const {
  return isThrottled() ? serviceError(error)->retryAfter : std::nullopt;
}

bool Syncer::Failure::passes() const {
  if (kind == Case::streamChanging) {
    return true;  // the mirror is mid-write; it settles within moments
  }
  const auto* api = serviceError(error);
  if (kind != Case::upload || api == nullptr) {
    return false;  // the stream, the account or a body that cannot be written stay as they are
  }
  switch (api->kind) {
    case VumoAPI::APIError::Case::network:
    case VumoAPI::APIError::Case::tooManyAttempts:
    case VumoAPI::APIError::Case::proxyRefused:  // the proxy's settings or its login may change
      return true;
    case VumoAPI::APIError::Case::server:
      return api->statusCode >= 500 && api->statusCode <= 599;
    case VumoAPI::APIError::Case::invalidCredentials:
    case VumoAPI::APIError::Case::unauthorized:
      return false;
  }
  return false;
}

std::optional<std::string> Syncer::Failure::commonDescription() const {
  switch (kind) {
    case Case::upload:
      return error ? vumo::errorDescription(*error) : std::string();
    case Case::noPermission:
    case Case::noStream:
      return std::nullopt;
    case Case::noPhone:
      return "Nenhum iPhone com uso de apps sincronizado foi encontrado.";
    case Case::notSignedIn:
      return "Entre na sua conta do Vumo.";
    case Case::notSaved:
      return "Não foi possível salvar o progresso do envio: o arquivo de estado do Vumo não pode ser "
             "gravado.";
    case Case::streamChanging:
      return "Os dados do iPhone estão sendo atualizados e serão lidos de novo em instantes.";
    case Case::streamUnreadable:
      return "Não foi possível ler os dados do aparelho em " + path.string() +
             ". Verifique as permissões da pasta e dos arquivos dentro dela.";
    case Case::peersUnreadable:
      return "Não foi possível ler " + path.string() +
             ", que diz qual aparelho é o iPhone e qual é um Mac; nada foi enviado.";
    case Case::streamDamaged:
      return "O arquivo " + path.string() +
             " do iPhone está danificado. Os dias ainda não enviados esperam que o Mac o copie de novo, por "
             "até 48 horas desde a última mudança do arquivo; para enviá-los já sem ele, tire o arquivo da "
             "pasta.";
  }
  return std::string();
}

Syncer::Syncer(VumoAPI api, Calendar calendar, AppNames names, SyncState state)
    : api(std::move(api)), calendar(calendar), names(std::move(names)), state(state) {}

std::optional<Timestamp> Syncer::newestEvent(const std::vector<FocusEvent>& events, Timestamp now) {
  // A phone whose clock was once set ahead leaves records dated in the
  // future; taken as the newest, one of them would make every past day look
  // finished, days the phone is still mirroring included.
  const auto past = std::upper_bound(events.begin(), events.end(), now,
                                     [](Timestamp t, const FocusEvent& event) { return t < event.time; });
  if (past == events.begin()) {
    return std::nullopt;
  }
  return std::prev(past)->time;
}

Expected<Syncer::Phone, Syncer::Failure> Syncer::readPhone(Timestamp now) const {
  auto devices = Devices::remote(home);
  if (!devices) {
    switch (devices.error()) {
      case Devices::Failure::noPermission:
        return make_unexpected(Failure::of(Failure::Case::noPermission));
      case Devices::Failure::peersUnreadable:
        return make_unexpected(Failure::peersUnreadable(Devices::syncDatabase(home)));
      case Devices::Failure::noStream:
        break;
    }
    return make_unexpected(Failure::of(Failure::Case::noStream));
  }
  struct Unread {
    SetAside device;
    std::filesystem::path folder;
    bool knownPhone = false;
  };
  // What the choice asks of one device's folder: with summaries, a folder
  // read whose events come later, once the phone and its days are known.
  struct Read {
    std::vector<FocusEvent> events;
    std::optional<ScreenTime::FolderRead> folder;
    std::vector<ScreenTime::DamagedFile> damaged;

    bool empty() const { return folder ? folder->count() == 0 : events.empty(); }
    bool looksLikeWatch() const {
      return folder ? Devices::looksLikeWatch(folder->marks()) : Devices::looksLikeWatch(events);
    }
    bool looksLikePhone() const {
      return folder ? Devices::looksLikePhone(folder->marks()) : Devices::looksLikePhone(events);
    }
  };
  const auto readFolder = [&](const std::filesystem::path& folder) -> Expected<Read, std::error_code> {
    Read read;
    if (summaries) {
      auto folderRead =
          ScreenTime::FolderRead::read(folder, now, settling, Devices::marksOf, summaries.get());
      if (!folderRead) {
        return make_unexpected(folderRead.error());
      }
      read.damaged = folderRead->damaged();
      read.folder = std::move(*folderRead);
      return read;
    }
    auto events = ScreenTime::events(folder, settling, &read.damaged);
    if (!events) {
      return make_unexpected(events.error());
    }
    read.events = std::move(*events);
    return read;
  };
  std::vector<Unread> unread;
  std::optional<Phone> best;
  std::optional<ScreenTime::FolderRead> bestFolder;
  for (RemoteDevice& device : *devices) {
    if (device.kind == RemoteDevice::Kind::mac) {
      continue;
    }
    if (preferredDeviceID && device.id != *preferredDeviceID) {
      continue;
    }
    if (!isPlainFolderName(device.id)) {
      continue;
    }
    const std::filesystem::path folder = device.folder(home);
    auto read = readFolder(folder);
    if (!read) {
      const std::error_code error = read.error();
      if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        continue;  // gone since the listing, or a stray file under a device's name
      }
      // Part of a device's events would be taken for all of them: a day
      // sent short, or the wrong device taken for the phone.
      const auto why =
          error == ScreenTime::ReadError::changing ? SetAside::Why::changing : SetAside::Why::unreadable;
      const bool knownPhone =
          device.kind == RemoteDevice::Kind::iOS || state.lastSentDay(device.id).has_value();
      unread.push_back({SetAside{device.id, why}, folder, knownPhone});
      continue;
    }
    if (read->empty()) {
      continue;
    }
    if (device.kind == RemoteDevice::Kind::unknown && !read->looksLikePhone()) {
      continue;
    }
    if (read->looksLikeWatch()) {
      continue;
    }
    device.lastEvent = read->folder ? read->folder->newest() : newestEvent(read->events, now);
    // Strictly later wins, so on equal times the device listed first stays;
    // an absent time is the most distant past.
    if (!best ||
        (device.lastEvent && (!best->device.lastEvent || *device.lastEvent > *best->device.lastEvent))) {
      const std::optional<Timestamp> first =
          read->folder ? read->folder->first() : std::optional<Timestamp>(read->events.front().time);
      best = Phone{std::move(device), std::move(read->events), {}, first, {}, std::move(read->damaged)};
      bestFolder = std::move(read->folder);
    }
  }
  // A folder that could not be read whole holds back the pass only if it
  // may be the phone's; a watch's busy or broken folder must not stop the
  // phone's days. One that will not read at all is named, so that someone
  // can mend it: waiting for it to settle would wait for ever.
  const Unread* blocking = nullptr;
  for (const Unread& device : unread) {
    if ((device.knownPhone || !best) && (!blocking || (device.device.why == SetAside::Why::unreadable &&
                                                       blocking->device.why != SetAside::Why::unreadable))) {
      blocking = &device;
    }
  }
  if (blocking) {
    if (blocking->device.why == SetAside::Why::unreadable) {
      return make_unexpected(Failure::unreadable(blocking->folder));
    }
    return make_unexpected(Failure::of(Failure::Case::streamChanging));
  }
  if (!best) {
    return make_unexpected(Failure::of(Failure::Case::noPhone));
  }
  for (Unread& device : unread) {
    best->setAside.push_back(std::move(device.device));
  }
  if (bestFolder) {
    // The events from the first day a pass or a preview reports on: the
    // oldest day to send, or the last day sent if older.
    const PendingDays days = pendingDays(*best, now);
    const Timestamp today = calendar.startOfDay(now);
    Timestamp from = days.send.empty() ? today : days.send.front();
    if (auto lastSent = state.lastSentDay(best->device.id)) {
      from = std::min(from, calendar.startOfDay(*lastSent));
    }
    // The apps open at each day's start from a fortnight before the oldest
    // day that may be asked for to tomorrow, for the next passes to start from.
    const Timestamp earliest = calendar.startOfDay(calendar.addingDays(today, -backfillDays));
    std::vector<Timestamp> points;
    const Timestamp last = calendar.startOfDay(calendar.addingDays(today, 1));
    for (Timestamp day = calendar.startOfDay(calendar.addingDays(std::min(from, earliest), -14));
         day <= last;) {
      points.push_back(day);
      const Timestamp next = calendar.startOfDay(calendar.addingDays(day, 1));
      if (!(next > day)) {
        break;
      }
      day = next;
    }
    auto slice = bestFolder->from(from, points);
    if (!slice) {
      if (slice.error() == ScreenTime::ReadError::changing) {
        return make_unexpected(Failure::of(Failure::Case::streamChanging));
      }
      return make_unexpected(Failure::unreadable(best->device.folder(home)));
    }
    best->events = std::move(slice->events);
    best->openBefore = std::move(slice->openBefore);
  }
  return std::move(*best);
}

Syncer::PendingDays Syncer::pendingDays(const std::vector<FocusEvent>& events, const std::string& deviceID,
                                        Timestamp now) const {
  return pendingDays(events.empty() ? std::nullopt : std::optional<Timestamp>(events.front().time),
                     newestEvent(events, now), deviceID, now);
}

Syncer::PendingDays Syncer::pendingDays(const Phone& phone, Timestamp now) const {
  return pendingDays(phone.firstEvent, phone.device.lastEvent, phone.device.id, now);
}

Syncer::PendingDays Syncer::pendingDays(std::optional<Timestamp> firstEvent, std::optional<Timestamp> newest,
                                        const std::string& deviceID, Timestamp now) const {
  PendingDays days;
  if (!newest || !firstEvent) {
    return days;  // nothing yet, or only records from the future: no day before today has any
  }
  // Every day below is the first instant of its calendar day, also where a
  // DST change skips midnight: "the same time one day later" would keep 01:00
  // there and name an instant inside the day instead of its start.
  const auto nextDay = [this](Timestamp day) { return calendar.startOfDay(calendar.addingDays(day, 1)); };
  const Timestamp today = calendar.startOfDay(now);
  const Timestamp lastEventDay = calendar.startOfDay(*newest);
  const Timestamp firstEventDay = calendar.startOfDay(*firstEvent);
  const Timestamp earliest = calendar.startOfDay(calendar.addingDays(today, -backfillDays));

  Timestamp start = earliest;
  if (auto lastSent = state.lastSentDay(deviceID)) {
    start = std::max(nextDay(*lastSent), earliest);
  }
  start = std::max(firstEventDay, start);

  for (Timestamp day = start; day < today;) {
    (day < lastEventDay ? days.send : days.waiting).push_back(day);
    const Timestamp next = nextDay(day);
    if (!(next > day)) {
      break;  // the calendar's range ends here
    }
    day = next;
  }
  return days;
}

DayReport Syncer::report(const std::vector<FocusEvent>& events, Timestamp day) const {
  return DayReport::build(events, day, calendar, names);
}

DayReport Syncer::report(const ScreenTime::Timeline& timeline, Timestamp day) const {
  return DayReport::build(timeline, day, calendar, names);
}

nlohmann::json Syncer::document(const DayReport& report) const { return report.payload(deviceLabel); }

Expected<Syncer::Preview, Syncer::Failure> Syncer::preview(Timestamp now) const {
  auto phone = readPhone(now);
  if (!phone) {
    return make_unexpected(phone.error());
  }
  const ScreenTime::Timeline timeline(phone->events, phone->openBefore);
  const auto day = [&](Timestamp start) {
    Preview::Day shown{report(timeline, start), std::string()};
    if (isUploaded(shown.report)) {
      shown.body = VumoAPI::body(document(shown.report));
    }
    return shown;
  };
  Preview preview;
  preview.device = phone->device;
  const PendingDays days = pendingDays(*phone, now);
  for (Timestamp start : days.send) {
    preview.send.push_back(day(start));
  }
  for (Timestamp start : days.waiting) {
    preview.waiting.push_back(DayReport::isoDay(start, calendar));
  }
  if (auto lastSent = state.lastSentDay(phone->device.id)) {
    preview.lastSent = day(*lastSent);
  }
  return preview;
}

Expected<Syncer::Result, Syncer::Failure> Syncer::run(Timestamp now) {
  // A sign-out while this pass runs resets the state; from then on this
  // pass's days belong to an account that is gone and must not be recorded
  // for the next one.
  const std::uint64_t passGeneration = generation.value_or(state.generation());
  if (!api.token) {
    return make_unexpected(Failure::of(Failure::Case::notSignedIn));
  }
  auto phone = readPhone(now);
  if (!phone) {
    return make_unexpected(phone.error());
  }
  const RemoteDevice& device = phone->device;
  const std::vector<FocusEvent>& events = phone->events;
  const PendingDays days = pendingDays(*phone, now);

  // A damaged file may be one the Mac is about to copy again: within the
  // hold, no day goes short for it. A time far ahead of the clock holds no
  // longer than one just past.
  const auto hold = std::chrono::duration<double>(damagedHold).count();
  for (const ScreenTime::DamagedFile& file : phone->damaged) {
    if (!days.send.empty() && std::abs(now - file.modified) < hold) {
      return make_unexpected(Failure::damaged(file.path));
    }
  }

  Result result;
  result.device = device;
  result.setAside = phone->setAside;
  for (const ScreenTime::DamagedFile& file : phone->damaged) {
    result.damaged.push_back(file.path);
  }
  result.lastEvent = device.lastEvent;
  for (Timestamp day : days.waiting) {
    result.waiting.push_back(DayReport::isoDay(day, calendar));
  }

  // Building a report is pure work on values the pass owns, so the next day's
  // is built while this day's upload is in flight; uploads stay one at a time.
  // The core links no Qt, so this is std::async rather than the app's QtConcurrent.
  const ScreenTime::Timeline timeline(events, phone->openBefore);
  const auto build = [&](Timestamp day) { return report(timeline, day); };
  // Where no thread can be had, the report is built when it is needed
  // instead of the pass failing with an exception.
  const auto ahead = [&](Timestamp day) {
    return std::async(std::launch::async | std::launch::deferred, build, day);
  };
  std::future<DayReport> next;
  if (!days.send.empty()) {
    next = ahead(days.send.front());
  }
  for (std::size_t i = 0; i < days.send.size(); ++i) {
    const Timestamp day = days.send[i];
    DayReport report = next.get();
    if (i + 1 < days.send.size()) {
      next = ahead(days.send[i + 1]);
    }
    if (isUploaded(report)) {
      auto answer = api.upload(report, deviceLabel);
      if (!answer) {
        return make_unexpected(Failure::upload(answer.error()));
      }
      result.sent.push_back(std::move(report));
    }
    // Uploading on past a record that did not stick would send every later
    // day again after the next start, and again after each one after that.
    if (state.setLastSentDay(day, device.id, passGeneration) == SyncState::Record::notSaved) {
      return make_unexpected(Failure::of(Failure::Case::notSaved));
    }
  }

  // The last run is the model's to record, once for every pass, whatever its outcome.
  result.message = result.sent.empty() ? std::string("Tudo em dia.")
                                       : std::to_string(result.sent.size()) + " dia(s) enviado(s).";
  return result;
}

}  // namespace vumo
