// How the cost of the core's collections and of the JSON document grows with the
// work: every row runs at n = 1k, 10k and 100k, and the program ends with a table of
// the median times and the growth per 10x step, time(10n) / time(n) / 10: 1.0 is
// linear, 10 would be quadratic. Target: at most 1.15 for every step of every row.
//
// Each repetition prepares its fixture untimed (a filled queue, a built document)
// and times only the operations of the row. By default 5 repetitions per size, their
// order shuffled across rows and sizes (--benchmark_enable_random_interleaving), so
// that a busy spell of the machine does not land on one size only; the table uses
// the medians. Any --benchmark_* flag given on the command line replaces the default.
#include <benchmark/benchmark.h>

#include "core/base/vrxBase_Random.h"
#include "core/base/vrxJSON.h"
#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/socket/vrxSocket_Notify.h"
#include "core/websocket/vrxWebSocket_Classes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace vrx;

// Every timed row adds its results here, and main returns 1 when the sum is still 0 at the end.
size_t gSink = 0;

// ---- Fixtures ----

std::vector<std::string> Guids(size_t aCount) {
  // Reserving first means the vector is not reallocated while it fills to 100k strings.
  std::vector<std::string> guids;
  guids.reserve(aCount);
  for (size_t i = 0; i < aCount; ++i) guids.push_back(vrxNewGuidText());
  return guids;
}

// The fixed seed 7 gives the same permutation of 0..n-1 for a given n in every repetition, so each
// repetition visits the items in the same random order.
std::vector<size_t> Shuffled(size_t aCount) {
  std::vector<size_t> order(aCount);
  for (size_t i = 0; i < aCount; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

TvrxQueueItemPtr QueueItem(const std::string& aID) {
  auto item = std::make_shared<TvrxQueueItemBase>();
  item->ID = aID;
  return item;
}

// A connection without a transport: what it would send is only counted.
class TBenchConnection : public TvrxWSConnection {
public:
  size_t BytesWritten = 0;

protected:
  void DoWriteText(const std::string& aText, int32_t, TwsStreaming) override { BytesWritten += aText.size(); }
  void DoWriteBinary(const std::string& aStream, int32_t, TwsStreaming) override {
    BytesWritten += aStream.size();
  }
  bool GetConnected() const override { return true; }
  std::string GetPeerIP() const override { return "127.0.0.1"; }
  std::string GetLocalIP() const override { return "127.0.0.1"; }
  int32_t GetLocalPort() const override { return 0; }
  int32_t GetPeerPort() const override { return 0; }
  TwsIPVersion GetIPVersion() const override { return ipV4; }
};

// What the registries need of a connection; cheaper to make 100k of than the real one.
struct TPeer {
  std::string FGuid;
  std::string Guid() const { return FGuid; }
};
using TPeerPtr = std::shared_ptr<TPeer>;

std::vector<TPeerPtr> Peers(size_t aCount) {
  std::vector<TPeerPtr> peers;
  // Each GUID string is moved into its peer; the vector of GUIDs is a temporary that is used only
  // here.
  for (std::string& guid : Guids(aCount)) peers.push_back(std::make_shared<TPeer>(TPeer{std::move(guid)}));
  return peers;
}

// A JSON object text {"<string>":"<escapes>"} of about aBytes bytes.
std::string EscapedStringDocument(const std::string& aEscape, size_t aBytes) {
  // The loop adds whole escapes only while the text stays within aBytes, then closes the text with
  // 2 more bytes. For example, "\\n" with aBytes 10 goes 6, 8, 10, then stops and returns 12
  // bytes, so the result can be up to 2 bytes over.
  std::string text = "{\"s\":\"";
  while (text.size() + aEscape.size() <= aBytes) text += aEscape;
  return text + "\"}";
}

// MemberName(0) is "member0". The same names are used to build the documents and to look members
// up, so every look-up names a member that exists.
std::string MemberName(size_t i) { return "member" + std::to_string(i); }

// Built once per size: building is not what the look-up row measures.
const IvrxJSON& ObjectOf(size_t aCount) {
  // The static map keeps one document per count. The returned reference stays valid because
  // std::map never moves its elements, and `built[aCount]` creates an empty entry that the `!doc`
  // test below fills once. For count 2 the text is {"member0":0,"member1":1}.
  static std::map<size_t, IvrxJSON> built;
  IvrxJSON& doc = built[aCount];
  if (!doc) {
    std::string text = "{";
    for (size_t i = 0; i < aCount; ++i) text += (i ? ",\"" : "\"") + MemberName(i) + "\":" + std::to_string(i);
    doc = vrxCreateJSON();
    doc->Read(text + "}");
  }
  return doc;
}

// ---- Timing ----

// One benchmark iteration per repetition step: aPrepare builds the fixture untimed,
// aWork is timed, the fixture goes untimed.
template <class TFixture>
void Timed(benchmark::State& aState, const std::function<std::unique_ptr<TFixture>(size_t)>& aPrepare,
           const std::function<void(TFixture&, size_t)>& aWork) {
  // Each loop pass builds a new fixture and times only aWork. Because the fixture is destroyed at
  // the end of the pass, after the time is taken, its teardown is untimed too. SetIterationTime
  // only takes effect because main registers each row with UseManualTime.
  const size_t n = size_t(aState.range(0));
  for (auto _ : aState) {
    std::unique_ptr<TFixture> fixture = aPrepare(n);
    const auto start = std::chrono::steady_clock::now();
    aWork(*fixture, n);
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// ---- Rows ----

struct TJsonText {
  IvrxJSON Doc = vrxCreateJSON();
  std::string Text;
};

void JsonReadEscapes(benchmark::State& aState, const std::string& aEscape) {
  Timed<TJsonText>(
      aState,
      [&](size_t n) {
        auto f = std::make_unique<TJsonText>();
        // The text grows at 10 bytes per n, so n = 1k reads about 10 KB and n = 100k about 1 MB.
        f->Text = EscapedStringDocument(aEscape, 10 * n);
        return f;
      },
      [](TJsonText& f, size_t) {
        f.Doc->Read(f.Text);
        gSink += size_t(f.Doc->GetCount());
      });
}

struct TJsonBuild {
  IvrxJSON Doc = vrxCreateJSON();
  std::vector<std::string> Names;
};

void JsonAddPair(benchmark::State& aState) {
  Timed<TJsonBuild>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TJsonBuild>();
        for (size_t i = 0; i < n; ++i) f->Names.push_back(MemberName(i));
        return f;
      },
      [](TJsonBuild& f, size_t n) {
        // The member names are built in the fixture, so only AddPair itself is timed.
        for (size_t i = 0; i < n; ++i) f.Doc->AddPair(f.Names[i], int32_t(i));
        gSink += size_t(f.Doc->GetCount());
      });
}

void JsonGetNode(benchmark::State& aState) {
  Timed<TJsonBuild>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TJsonBuild>();
        // The object comes from ObjectOf's cache, so parsing the n members is done once per size
        // and not in any repetition.
        f->Doc = ObjectOf(n);
        for (size_t i = 0; i < n; ++i) f->Names.push_back(MemberName(i));
        return f;
      },
      [](TJsonBuild& f, size_t) {
        for (const std::string& name : f.Names) gSink += f.Doc->GetNode(name) != nullptr;
      });
}

struct TQueueFixture {
  TvrxFIFOQueue Queue;
  std::vector<std::string> IDs;
  std::vector<TvrxQueueItemPtr> More;
};

void QueueDeleteOldestFirst(benchmark::State& aState) {
  Timed<TQueueFixture>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TQueueFixture>();
        f->Queue.SetOwnObjects(true);
        f->IDs = Guids(n);
        for (const std::string& id : f->IDs) f->Queue.AddItem(QueueItem(id));
        return f;
      },
      [](TQueueFixture& f, size_t) {
        // IDs are deleted in the order they were added, which is the queue's oldest-first order.
        for (const std::string& id : f.IDs) gSink += f.Queue.DeleteItem(std::string_view(id));
      });
}

void FifoAddsToAFullQueue(benchmark::State& aState) {
  Timed<TQueueFixture>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TQueueFixture>();
        f->Queue.SetOwnObjects(true);
        // The maximum is set to n and then n items are added, so every add in the timed part goes
        // to a queue that is already full.
        f->Queue.SetMaxItems(int(n));
        for (const std::string& id : Guids(n)) f->Queue.AddItem(QueueItem(id));
        // The extra items are made here so that their allocation is not timed; the timed loop
        // moves them out of More.
        for (const std::string& id : Guids(n)) f->More.push_back(QueueItem(id));
        return f;
      },
      [](TQueueFixture& f, size_t) {
        for (TvrxQueueItemPtr& item : f.More) f.Queue.AddItem(std::move(item));
        gSink += size_t(f.Queue.Count());
      });
}

// The server's bookkeeping for one connection: its own list and the channel registry,
// kept in step by the subscription events as the server component does.
struct TSubscriber {
  // The lambdas capture this, so a TSubscriber must stay where it was built. Timed holds it in a
  // unique_ptr and never moves it.
  std::shared_ptr<TBenchConnection> Connection = std::make_shared<TBenchConnection>();
  TvrxQueueListChannels Channels;
  std::vector<std::string> Names;
  TSubscriber() {
    Connection->OnSubscription = [this](const TvrxWSConnectionPtr& c, const std::string& s) {
      Channels.Subscribe(s, c);
    };
    Connection->OnUnSubscription = [this](const TvrxWSConnectionPtr& c, const std::string& s) {
      Channels.DeleteItem(s, c->Guid());
    };
  }
};

void OneConnectionManyChannels(benchmark::State& aState) {
  Timed<TSubscriber>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TSubscriber>();
        for (size_t i = 0; i < n; ++i) f->Names.push_back("channel-" + std::to_string(i));
        return f;
      },
      [](TSubscriber& f, size_t n) {
        // Each DoSubscribe raises OnSubscription, which adds the connection to Channels under that
        // name.
        for (const std::string& name : f.Names) f.Connection->DoSubscribe(name);
        std::vector<std::shared_ptr<TvrxQueueItemChannel>> channels;
        f.Channels.GetChannels(f.Connection->Guid(), channels);
        gSink += channels.size();
        // Half leave one by one, the rest go with the disconnect.
        for (size_t i = 0; i < n; i += 2) f.Connection->DoUnSubscribe(f.Names[i]);
        f.Channels.DeleteItem(f.Connection->Guid());
        gSink += size_t(f.Channels.Count());
      });
}

struct TRegistry {
  TvrxCacheQueueListConnectionsT<TPeer> Registry;
  std::vector<TPeerPtr> Peers;
  std::vector<size_t> Order;
  // The member Peers hides the function of the same name, so ::Peers is needed to call it.
  TRegistry(size_t n, bool aFill) : Peers(::Peers(n)), Order(Shuffled(n)) {
    // The server's defaults.
    Registry.SetCacheSize(100);
    Registry.SetGroupLevel(1);
    if (aFill)
      for (const TPeerPtr& p : Peers) Registry.AddConnection(p);
  }
};

void RegistryAdd(benchmark::State& aState) {
  Timed<TRegistry>(
      aState, [](size_t n) { return std::make_unique<TRegistry>(n, false); },
      [](TRegistry& f, size_t) {
        // The fixture is built empty, so every add is part of the timed work.
        for (const TPeerPtr& p : f.Peers) f.Registry.AddConnection(p);
        gSink += size_t(f.Registry.Count());
      });
}

void RegistryLookUp(benchmark::State& aState) {
  Timed<TRegistry>(
      aState, [](size_t n) { return std::make_unique<TRegistry>(n, true); },
      [](TRegistry& f, size_t) {
        // The look-ups follow the shuffled order, not the order of insertion.
        for (size_t i : f.Order) gSink += f.Registry.GetConnection(f.Peers[i]->FGuid) != nullptr;
      });
}

void RegistryRemove(benchmark::State& aState) {
  Timed<TRegistry>(
      aState, [](size_t n) { return std::make_unique<TRegistry>(n, true); },
      [](TRegistry& f, size_t) {
        for (size_t i : f.Order) gSink += f.Registry.DeleteItem(f.Peers[i]->FGuid);
      });
}

struct TChannelCrowd {
  TvrxQueueListChannelsT<TPeer> Channels;
  std::vector<TPeerPtr> Peers;
  std::vector<size_t> Order;
  explicit TChannelCrowd(size_t n) : Peers(::Peers(n)), Order(Shuffled(n)) {}
};

void ChannelJoinBroadcastLeave(benchmark::State& aState) {
  Timed<TChannelCrowd>(
      aState, [](size_t n) { return std::make_unique<TChannelCrowd>(n); },
      [](TChannelCrowd& f, size_t) {
        // All n peers join the one channel. One GetConnections then lists all of them, and they
        // leave in the shuffled order.
        for (const TPeerPtr& p : f.Peers) f.Channels.Subscribe("lobby", p);
        std::vector<TPeerPtr> targets;
        f.Channels.GetConnections("lobby", targets);
        gSink += targets.size();
        for (size_t i : f.Order) f.Channels.DeleteItem("lobby", f.Peers[i]->FGuid);
      });
}

struct TSender {
  std::shared_ptr<TBenchConnection> Connection = std::make_shared<TBenchConnection>();
  TSender() {
    // Enabling the connection and setting its text queue level are done in the untimed fixture,
    // before any write.
    Connection->SetEnabled(true);
    Connection->QueueOptions().Text.Level = qmLevel1;
  }
};

void SendQueueFlush(benchmark::State& aState) {
  // The message is captured by reference; Timed returns before it goes out of scope.
  const std::string message = R"({"type":1,"target":"Send","arguments":["hello"]})";
  Timed<TSender>(
      aState, [](size_t) { return std::make_unique<TSender>(); },
      [&message](TSender& f, size_t n) {
        // The n writes are followed by one flush. BytesWritten counts only what reached
        // DoWriteText or DoWriteBinary.
        for (size_t i = 0; i < n; ++i) f.Connection->WriteData(message);
        f.Connection->WriteQueuedMessages();
        gSink += f.Connection->BytesWritten;
      });
}

struct TPending {
  TvrxNotifyObjectList<TvrxWSConnection> List;
  TvrxWSConnectionPtr Connection = std::make_shared<TBenchConnection>();
};

void PendingEvents(benchmark::State& aState) {
  Timed<TPending>(
      aState, [](size_t) { return std::make_unique<TPending>(); },
      [](TPending& f, size_t n) {
        // All n records name the same connection. PopFirst then drains them until it returns an
        // empty result.
        for (size_t i = 0; i < n; ++i) f.List.AddNotifyObject(f.Connection, "message");
        while (auto record = f.List.PopFirst()) gSink += record->Text.size();
      });
}

struct TUniqueList {
  TvrxThreadList<std::shared_ptr<int>> List;
  std::vector<std::shared_ptr<int>> Items;
};

void ThreadListUniqueAdds(benchmark::State& aState) {
  Timed<TUniqueList>(
      aState,
      [](size_t n) {
        auto f = std::make_unique<TUniqueList>();
        // Each item is a separate shared_ptr, so every Add in the timed part is a different item.
        for (size_t i = 0; i < n; ++i) f->Items.push_back(std::make_shared<int>(int(i)));
        return f;
      },
      [](TUniqueList& f, size_t) {
        for (const auto& item : f.Items) f.List.Add(item);
        gSink += size_t(f.List.Count());
      });
}

// What the machine's caches alone do to a hash table of n GUIDs: the rows above that
// keep a hash index cannot grow less than this from 10k to 100k.
struct TPlainMap {
  std::unordered_map<std::string, size_t> Map;
  std::vector<std::string> Keys;
  std::vector<size_t> Order;
  explicit TPlainMap(size_t n) : Keys(Guids(n)), Order(Shuffled(n)) {}
};

void ReferenceHashMap(benchmark::State& aState) {
  Timed<TPlainMap>(
      aState, [](size_t n) { return std::make_unique<TPlainMap>(n); },
      [](TPlainMap& f, size_t) {
        // Add, find and erase all use the same n keys; find and erase follow the shuffled order.
        for (size_t i = 0; i < f.Keys.size(); ++i) f.Map.emplace(f.Keys[i], i);
        for (size_t i : f.Order) gSink += f.Map.count(f.Keys[i]);
        for (size_t i : f.Order) f.Map.erase(f.Keys[i]);
      });
}

// ---- Registration and the growth table ----

struct TRow {
  const char* Name;
  std::function<void(benchmark::State&)> Run;
};

const std::vector<TRow>& Rows() {
  // The reference row must stay last, because PrintGrowth takes Rows().back() as the reference.
  // Each Name is also the benchmark's registered name, which the reporter uses as its key.
  static const std::vector<TRow> rows = {
      {"json read: string of \\n escapes, 10 B per n", [](auto& s) { JsonReadEscapes(s, "\\n"); }},
      {"json read: string of \\u00e9 escapes, 10 B per n", [](auto& s) { JsonReadEscapes(s, "\\u00e9"); }},
      {"json: build an object with n AddPair", JsonAddPair},
      {"json: look up each of n members by name", JsonGetNode},
      {"queue: delete all n items by ID, oldest first", QueueDeleteOldestFirst},
      {"bounded queue: n adds to a full queue of n", FifoAddsToAFullQueue},
      {"one connection: n channels joined, listed, left", OneConnectionManyChannels},
      {"registry: add n connections", RegistryAdd},
      {"registry: look up n connections by GUID", RegistryLookUp},
      {"registry: remove n connections by GUID", RegistryRemove},
      {"channel: n join, one broadcast list, n leave", ChannelJoinBroadcastLeave},
      {"send queue: queue n messages, flush", SendQueueFlush},
      {"pending events: record n, raise all", PendingEvents},
      {"thread list without duplicates: n adds", ThreadListUniqueAdds},
      {"reference: std::unordered_map add/find/erase n", ReferenceHashMap},
  };
  return rows;
}

// Each size is 10 times the one before; Growth divides by that ratio.
constexpr int64_t Sizes[] = {1000, 10000, 100000};

// Prints Google Benchmark's lines and keeps the median of each row and size.
class TGrowthReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      // With repetitions, only the "median" aggregate is kept. With a single repetition, the plain
      // iteration run is kept instead. A later run of the same row and size replaces an earlier
      // one.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      // The args text of a one-Arg benchmark is the size, for example "1000". The adjusted time is
      // in milliseconds because of the Unit set at registration.
      FMedians[run.run_name.function_name][std::stoll(run.run_name.args)] = run.GetAdjustedRealTime();
    }
  }

  // The growth columns, then the same divided by the reference row's growth: what a
  // row adds to what the caches do to any hash table of that size.
  void PrintGrowth() const {
    std::printf("\nmedian ms at n = 1k / 10k / 100k; growth per 10x step, time(10n) / time(n) / 10 "
                "(1.00 = linear, target <= 1.15); the same over the reference row's growth\n");
    std::printf("%-50s %10s %10s %10s %8s %8s %8s %8s\n", "row", "1k", "10k", "100k", "1k>10k", "10k>100k",
                "/ref", "/ref");
    // The reference row's growth is computed once and divides each row's growth, step by step.
    const std::vector<double> reference = Growth(Rows().back().Name);
    for (const TRow& row : Rows()) {
      auto it = FMedians.find(row.Name);
      if (it == FMedians.end()) continue;
      std::printf("%-50s", row.Name);
      for (int64_t n : Sizes) {
        auto t = it->second.find(n);
        if (t == it->second.end())
          std::printf(" %10s", "-");
        else
          std::printf(" %10.3f", t->second);
      }
      const std::vector<double> growth = Growth(row.Name);
      for (double g : growth) Print(g);
      for (size_t i = 0; i < growth.size(); ++i)
        Print(i < reference.size() && growth[i] > 0 && reference[i] > 0 ? growth[i] / reference[i] : 0);
      std::printf("\n");
    }
  }

private:
  static void Print(double aGrowth) {
    // Values of 0 or less mean "missing" and are printed as "-".
    if (aGrowth > 0)
      std::printf(" %8.2f", aGrowth);
    else
      std::printf(" %8s", "-");
  }
  // Per 10x step; 0 where a size is missing.
  std::vector<double> Growth(const std::string& aRow) const {
    std::vector<double> growth;
    auto it = FMedians.find(aRow);
    // For medians of 2.0, 21.0 and 250.0 ms, the steps are 21/2/10 = 1.05 and 250/21/10 = 1.19.
    // The a->second > 0 test keeps a zero time from being a divisor.
    for (size_t i = 0; i + 1 < std::size(Sizes); ++i) {
      double g = 0;
      if (it != FMedians.end()) {
        auto a = it->second.find(Sizes[i]), b = it->second.find(Sizes[i + 1]);
        if (a != it->second.end() && b != it->second.end() && a->second > 0)
          g = b->second / a->second / double(Sizes[i + 1] / Sizes[i]);
      }
      growth.push_back(g);
    }
    return growth;
  }

  std::map<std::string, std::map<int64_t, double>> FMedians;
};

bool HasFlag(int argc, char** argv, const char* aPrefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], aPrefix, std::strlen(aPrefix)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> defaults;
  for (const char* flag : {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                           "--benchmark_display_aggregates_only=true", "--benchmark_min_time=0.05"}) {
    // The name keeps the '=' so that one flag cannot match another flag whose name starts the same
    // way.
    const std::string name(flag, std::strchr(flag, '=') + 1);
    if (!HasFlag(argc, argv, name.c_str())) defaults.push_back(flag);
  }
  // args keeps pointers into the strings in defaults, so defaults must not change until the
  // benchmarks have run.
  for (std::string& d : defaults) args.push_back(d.data());
  int count = int(args.size());
  // Initialize removes the flags it knows and updates count. Anything left over is reported, and
  // main returns 1.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  for (const TRow& row : Rows()) {
    // The lambda captures a reference into the static row table, which lives for the whole run.
    auto* b = benchmark::RegisterBenchmark(row.Name, [&row](benchmark::State& s) { row.Run(s); });
    for (int64_t n : Sizes) b->Arg(n);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  TGrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The table can only be printed after every run, when the reporter holds every median.
  reporter.PrintGrowth();
  benchmark::Shutdown();
  return gSink == 0;
}
