// The server's option objects, those of the listening servers' transport included
// (defaults, deep copies, refusal of foreign sources), the authentication record and
// the bindings' URLs.
#include "connections/server/vrxWebSocket_Server.h"
#include "connections/server/vrxWebSocket_Server_Base.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

namespace vrx {

namespace server_options_test {
namespace {

// Stand-ins for the token components, which live in a layer above this one.
class TTokenServer : public TvrxHTTPComponentServerAuthToken_Base {
public:
  // The tests only compare the addresses of these objects and never call into them, so a null
  // argument to the base is enough.
  TTokenServer() : TvrxHTTPComponentServerAuthToken_Base(nullptr) {}
};

// One row per option class: how to make it, how to print every property, and how to
// set every property to a value other than its default.
struct OptionCase {
  const char* name;
  // Returns a fresh default-constructed instance behind the TPersistent base, so one loop can
  // drive every option class.
  std::function<std::unique_ptr<TPersistent>()> make;
  // Renders the compared properties as one string, so two objects count as equal exactly when
  // their dumps are equal.
  std::function<std::string(TPersistent&)> dump;
  std::function<void(TPersistent&, int)> mutate;  // the number varies the values
  // The dump that a freshly made object must produce.
  std::string defaults;
};

// Adapts typed lambdas to a row. The dynamic_cast to a reference throws std::bad_cast if a row's
// functions are ever handed an object of another class.
template <class T>
OptionCase Case(const char* aName, std::function<std::string(T&)> aDump, std::function<void(T&, int)> aMutate,
                std::string aDefaults) {
  return {aName,
          [] { return std::make_unique<T>(); },
          [aDump](TPersistent& p) { return aDump(dynamic_cast<T&>(p)); },
          [aMutate](TPersistent& p, int seed) { aMutate(dynamic_cast<T&>(p), seed); },
          std::move(aDefaults)};
}

// Streams each argument followed by '|', so Join(0, "a") gives "0|a|". An empty string leaves an
// empty field such as "||", and bools print as 0 or 1 because boolalpha is never set.
template <class... A>
std::string Join(const A&... a) {
  std::ostringstream s;
  ((s << a << '|'), ...);
  return s.str();
}

// Appends the seed in decimal, so N("site", 7) gives "site7" and different seeds give different
// strings.
std::string N(const char* aText, int n) { return aText + std::to_string(n); }

// The authentication dump records only whether a pointer equals one of these three, so a pointer
// aimed anywhere else, or nowhere, prints 0.
TTokenServer gJWT;
TTokenServer gOAuth2;
TTokenServer gProvider;

// Users are joined with ';' so both their order and their count show. Pointers are compared by
// identity, so a field prints 1 only when Assign copied the pointer itself rather than pointing at
// some other object.
std::string DumpAuth(TvrxWSAuthenticationServer_Options& o) {
  std::string users;
  for (auto& u : o.AuthUsers) users += u + ";";
  return Join(o.Enabled, o.AllowNonAuth, users, o.URL.Enabled, o.Session.Enabled, o.Basic.Enabled,
              o.JWT.JWT == &gJWT, o.OAuth.OAuth2 == &gOAuth2, o.OAuth.OAuth2Provider == &gProvider);
}

// Enabled is read through GetEnabled, like the mutation's SetEnabled, rather than as a field.
std::string DumpHTTP2(TvrxWSHTTP2Server_Options& o) {
  const auto& s = o.Settings;
  return Join(o.AltSvc.Enabled, o.GetEnabled(), o.Events.OnConnect, o.Events.OnDisconnect, o.FragmentedData,
              s.EnableConnectProtocol, s.EnablePush, s.HeaderTableSize, s.InitialWindowSize,
              s.MaxConcurrentStreams, s.MaxFrameSize, s.MaxHeaderListSize);
}

// Builds new rows on each call, so no test sees objects another test changed.
std::vector<OptionCase> AllOptionCases() {
  return {
      Case<TvrxWSOptionsServer>(
          "Options",
          [](auto& o) {
            // The read timeout goes through its getter; the defaults row expects 10 for it.
            return Join(o.CleanDisconnect, o.FragmentedMessages, o.HTMLFiles, o.JavascriptFiles,
                        o.GetReadTimeOut(), o.WriteTimeOut, o.RaiseDisconnectExceptions, o.ValidateUTF8,
                        o.MaxRequestHeadBytes, o.RequestHeadTimeOutMs, o.AnswerMinBytesPerSec);
          },
          [](auto& o, int n) {
            o.CleanDisconnect = true; o.FragmentedMessages = frgAll; o.HTMLFiles = true;
            // With seed 7 the numbers become 7, 8, 9, 10 and 11 across the numeric fields. The
            // offsets keep them apart, so an Assign that swapped two fields would show in the
            // dump.
            o.JavascriptFiles = false; o.SetReadTimeOut(n); o.WriteTimeOut = n + 1;
            o.RaiseDisconnectExceptions = false; o.ValidateUTF8 = true; o.MaxRequestHeadBytes = n + 2;
            o.RequestHeadTimeOutMs = n + 3; o.AnswerMinBytesPerSec = n + 4;
          },
          "0|0|0|1|10|0|1|0|16384|10000|500|"),
      Case<TvrxWSSecurity_Options>(
          "Security", [](auto& o) { return Join(o.OriginsAllowed, o.HostNamesAllowed); },
          [](auto& o, int n) {
            o.OriginsAllowed = N("https://site", n);
            o.HostNamesAllowed = N("site", n);
          },
          "||"),
      Case<TvrxWSAuthenticationServer_Options>(
          "Authentication", DumpAuth,
          [](auto& o, int n) {
            // The first user carries the seed, and a second fixed entry checks that the whole list
            // is copied, not just its head.
            o.Enabled = true; o.AllowNonAuth = true; o.AuthUsers = {N("u=p", n), "x=y"};
            o.URL.Enabled = true; o.Session.Enabled = true; o.Basic.Enabled = true;
            o.JWT.JWT = &gJWT; o.OAuth.OAuth2 = &gOAuth2; o.OAuth.OAuth2Provider = &gProvider;
          },
          "0|0||0|0|0|0|0|0|"),
      Case<TvrxWSFallBack_Options>(
          "FallBack",
          [](auto& o) {
            return Join(o.Flash.Domain, o.Flash.Enabled, o.Flash.Ports, o.ServerSentEvents.Enabled,
                        o.ServerSentEvents.Retry);
          },
          [](auto& o, int n) {
            o.Flash.Domain = N("d", n); o.Flash.Enabled = true; o.Flash.Ports = N("p", n);
            o.ServerSentEvents.Enabled = true; o.ServerSentEvents.Retry = n;
          },
          "*|0|*|0|3000|"),
      Case<TvrxHTTPUploadFilesServer>(
          "UploadFiles", [](auto& o) { return Join(o.MinSize, o.RemoveBoundaries, o.SaveDirectory, o.StreamType); },
          [](auto& o, int n) {
            // With seed 7 this is 7 << 33 = 60129542144, above the 32-bit range, so a copy that
            // truncated MinSize would be caught.
            o.MinSize = int64_t(n) << 33; o.RemoveBoundaries = false; o.SaveDirectory = N("/up", n);
            o.StreamType = pstFileStream;
          },
          "0|1||0|"),
      Case<TvrxWSHTTP2Server_Options>(
          "HTTP2", DumpHTTP2,
          [](auto& o, int n) {
            // SetEnabled is used here, matching the dump's GetEnabled.
            o.AltSvc.Enabled = false; o.SetEnabled(true); o.Events.OnConnect = true; o.Events.OnDisconnect = true;
            o.FragmentedData = h2fdAll; o.Settings.EnableConnectProtocol = true; o.Settings.EnablePush = false;
            o.Settings.HeaderTableSize = n; o.Settings.InitialWindowSize = n + 1;
            o.Settings.MaxConcurrentStreams = n + 2; o.Settings.MaxFrameSize = n + 3;
            o.Settings.MaxHeaderListSize = n + 4;
          },
          "1|0|0|0|0|0|1|4096|65535|2147483647|16384|2147483647|"),
      Case<TvrxWSQueueServer_Options>(
          "QueueServer", [](auto& o) { return Join(o.Text.Level, o.Binary.Level, o.Ping.Level); },
          [](auto& o, int) { o.Text.Level = qmLevel0; o.Binary.Level = qmLevel1; o.Ping.Level = qmLevel2; },
          "0|0|0|"),
      Case<TvrxWSBinding>(
          "Binding",
          [](auto& o) { return Join(o.Host, o.IPVersion, o.Parameters, o.Port, o.SSL, o.SSLCertStoreName, o.SSLHash); },
          [](auto& o, int n) {
            o.Host = N("h", n); o.IPVersion = ipV6; o.Parameters = N("/p", n); o.Port = n; o.SSL = true;
            o.SSLCertStoreName = N("store", n); o.SSLHash = N("hash", n);
          },
          "|0||0|0|||"),
      Case<TvrxWSThreadPool_Options>(
          "ThreadPool", [](auto& o) { return Join(o.MaxThreads, o.PoolSize); },
          [](auto& o, int n) { o.MaxThreads = n; o.PoolSize = n + 1; }, "0|0|"),
      Case<TvrxWSIOHandler_Options>(
          "IOHandler",
          [](auto& o) {
            return Join(o.IOHandlerType, o.IOCP.WorkOpThreads, o.IOCP.IOCPThreads, o.IOCP.TimeOut,
                        o.IOCP.AcceptExMultiplier, o.EPOLL.WorkOpThreads, o.EPOLL.EPOLLThreads);
          },
          [](auto& o, int n) {
            o.IOHandlerType = iohEPOLL; o.IOCP.WorkOpThreads = n; o.IOCP.IOCPThreads = n + 1;
            o.IOCP.TimeOut = n + 2; o.IOCP.AcceptExMultiplier = n + 3; o.EPOLL.WorkOpThreads = n + 4;
            o.EPOLL.EPOLLThreads = n + 5;
          },
          "0|0|0|30000|1|0|0|"),
      Case<TvrxWSLoadBalancerServer_Options>(
          "LoadBalancer",
          [](auto& o) {
            std::string bindings;
            for (auto& b : o.Bindings) bindings += b + ";";
            return Join(o.AutoRegisterBindings, o.AutoRestart, o.Enabled, o.Host, o.Port, bindings, o.Guid);
          },
          [](auto& o, int n) {
            o.AutoRegisterBindings = true; o.AutoRestart = n; o.Enabled = true; o.Host = N("lb", n);
            o.Port = n + 1; o.Bindings = {N("b", n), "c"}; o.Guid = N("g", n);
          },
          "0|0|0||0|||"),
  };
}

TEST(ServerOptions, StartWithTheirDefaults) {
  // Each row's name is streamed into a failure so the failing class can be identified.
  for (const OptionCase& c : AllOptionCases()) EXPECT_EQ(c.dump(*c.make()), c.defaults) << c.name;
}

TEST(ServerOptions, AssignCopiesEveryPropertyAndTheCopyIsIndependent) {
  for (const OptionCase& c : AllOptionCases()) {
    auto source = c.make();
    c.mutate(*source, 7);
    const std::string sourceText = c.dump(*source);
    // If mutate changed nothing, the copy check below would pass trivially. ASSERT ends the whole
    // test here, so the remaining rows are skipped.
    ASSERT_NE(sourceText, c.defaults) << c.name;

    auto copy = c.make();
    copy->Assign(*source);
    EXPECT_EQ(c.dump(*copy), sourceText) << c.name;

    // Resets the copy from a default object. The source must keep its own text, which catches a
    // list or sub-object that Assign shared instead of copying.
    copy->Assign(*c.make());
    EXPECT_EQ(c.dump(*copy), c.defaults) << c.name;
    EXPECT_EQ(c.dump(*source), sourceText) << c.name << ": changing the copy changed the source";
  }
}

TEST(ServerOptions, AssignFromAnUnrelatedClassRaisesAndLeavesTheTargetUnchanged) {
  // A class that is not among the rows, so every row should refuse it.
  TvrxSocketWatchDog_Options foreign;
  for (const OptionCase& c : AllOptionCases()) {
    auto target = c.make();
    c.mutate(*target, 3);
    const std::string before = c.dump(*target);
    try {
      // A refused Assign must throw EConvertError naming both classes. Any other exception type
      // escapes and fails the test.
      target->Assign(foreign);
      ADD_FAILURE() << c.name << " accepted " << foreign.ClassName();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("Cannot assign a TvrxSocketWatchDog_Options to a ") + target->ClassName());
    }
    // The refusal must leave no part of the object copied.
    EXPECT_EQ(c.dump(*target), before) << c.name;
  }
}

TEST(ServerOptions, AuthenticationTakesTheEnabledSwitchFromItsParentClass) {
  TvrxWSAuthenticationServer_Options target;
  target.AuthUsers = {"a=b"};
  TvrxWSAuthentication_Options parent;
  parent.Enabled = true;
  // Assigning from the parent class is accepted. It copies Enabled and leaves AuthUsers, which the
  // parent does not have, as they were.
  target.Assign(parent);
  EXPECT_TRUE(target.Enabled);
  EXPECT_EQ(target.AuthUsers, TvrxStringList{"a=b"});
}

TEST(ServerOptions, ReadTimeOutBelowOneReadsAndStaysOne) {
  TvrxWSOptionsServer options;
  for (int stored : {0, -5}) {
    // Stored values 0 and -5 must both read back as 1, and a copy made through Assign must read 1
    // too.
    options.SetReadTimeOut(stored);
    EXPECT_EQ(options.GetReadTimeOut(), 1);
    TvrxWSOptionsServer copy;
    copy.Assign(options);
    EXPECT_EQ(copy.GetReadTimeOut(), 1);
  }
}

TEST(ConnectionAuthentication, StartsUnauthenticatedAndKeepsItsFirstSessionID) {
  TvrxWSConnectionAuthentication record;
  EXPECT_FALSE(record.Authenticated);
  EXPECT_EQ(record.AuthType, authNone);
  const std::string id = record.SessionID();
  // The ID is 32 characters, all of them uppercase hexadecimal digits. It stays the same on later
  // calls, and a second record gets a different one.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(record.SessionID(), id);
  EXPECT_NE(TvrxWSConnectionAuthentication().SessionID(), id);
  // A given ID replaces the generated one as it stands.
  record.SetSessionID("given");
  EXPECT_EQ(record.SessionID(), "given");
}

TEST(Bindings, GetURLBuildsSchemeHostPortAndOnePathBetweenSlashes) {
  struct {
    const char* host;
    int port;
    const char* parameters;
    bool tls;
    const char* url;
  } const cases[] = {
      {"srv", 8443, "chat", true, "https://srv:8443/chat/"},
      {"srv", 8443, "/chat/", true, "https://srv:8443/chat/"},
      {"srv", 8443, "", false, "http://srv:8443/"},
      {"::1", 8080, "", false, "http://[::1]:8080/"},
      {"[fe80::1]", 80, "a/b", false, "http://[fe80::1]:80/a/b/"},
  };
  TvrxWSBindings bindings;
  // Bindings are added in table order, so index i matches cases[i].
  for (const auto& c : cases) bindings.NewBinding(c.host, c.port, c.parameters, c.tls);
  for (int i = 0; i < bindings.Count(); ++i) EXPECT_EQ(bindings.GetURL(i), cases[i].url) << i;
  // An index past the end, or below zero, gives an empty string rather than failing.
  EXPECT_EQ(bindings.GetURL(bindings.Count()), "");
  EXPECT_EQ(bindings.GetURL(-1), "");
}

TEST(Bindings, NewBindingCopiesAndClearEmptiesTheList) {
  TvrxWSBindings bindings;
  // The arguments are host, port, parameters, tls, hash, IP version and certificate store.
  TvrxWSBinding& first = bindings.NewBinding("0.0.0.0", 80, "", false, "hash", ipV6, "store");
  TvrxWSBinding& copy = bindings.NewBinding(first);
  // Changing the first binding after the copy must not reach the copy.
  first.Port = 81;
  EXPECT_EQ(copy.Port, 80);
  EXPECT_EQ(copy.SSLHash, "hash");
  EXPECT_EQ(copy.IPVersion, ipV6);
  EXPECT_EQ(copy.SSLCertStoreName, "store");
  bindings.Clear();
  EXPECT_EQ(bindings.Count(), 0);
}

}  // namespace
}  // namespace server_options_test
}  // namespace vrx
