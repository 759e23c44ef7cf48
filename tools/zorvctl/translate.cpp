// zorvctl translate: shows what command text puts on the line, without a
// bridge. Each text runs through the bridge's own translator; whatever the
// translator queues or hands elsewhere is printed instead of done.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gantrel/language/translator.h"
#include "hestara/protocol/debug_check.h"
#include "tools/zorvctl/subcommand.h"

namespace zorvctl {
namespace {

using hestara::CCommand;
using hestara::CPortCommand;

// "04 66|06 62": the record's bytes, chunk by chunk.
std::string FormatRecord(const CPortCommand& record) {
  // Chunk n covers the bytes from iChunkEnd[n - 1] up to, not including, iChunkEnd[n], so entry 0
  // is where the first chunk starts. With ends 0, 2, 4 and the bytes 04 66 06 62 the loop gives
  // "04 66|06 62". A record with no chunks gives an empty string.
  std::string out;
  // Room for a space, two digits and the terminator, which is the longest piece written below.
  char hex[4];
  for (int chunk = 1; chunk <= record.ChunkCount(); ++chunk) {
    if (chunk > 1) out += '|';
    for (int i = record.iChunkEnd[chunk - 1]; i < record.iChunkEnd[chunk]; ++i) {
      std::snprintf(hex, sizeof hex, i == record.iChunkEnd[chunk - 1] ? "%02X" : " %02X", record.pbData[i]);
      out += hex;
    }
  }
  return out;
}

// Optional diagnostics go to standard error, so standard output carries just the results. The
// queue and the log keep a reference to this object, so it must outlive them.
class Trace {
 public:
  explicit Trace(bool on) : on_(on) {}
  void Line(const std::string& text) const {
    if (on_) std::fprintf(stderr, "%s\n", text.c_str());
  }
  bool on() const { return on_; }

 private:
  bool on_;
};

// The link's queue: prints each request with the bytes the link would send.
class PrintingQueue : public gantrel::ICommandQueue {
 public:
  explicit PrintingQueue(const Trace& trace) : trace_(trace) {}
  // The record is built just to learn its bytes and is dropped on return. When BuildFrom refuses
  // the request, the line is still printed, with nothing after "bytes=".
  long QueueMessage(CCommand& request) override {
    CPortCommand record;
    const bool sends = record.BuildFrom(request, nullptr);
    std::printf("request bCommand=%d bHouse=%d bUnit=%d bLevel=%d bDims=0x%02X bytes=%s\n", request.bCommand,
                request.bHouse, request.bUnit, request.bLevel, request.bDims, sends ? FormatRecord(record).c_str() : "");
    // The caller's own request is changed here, so this has to follow the printing, which still
    // reads bCommand.
    request.bCommand = hestara::kCmdNone;
    return 0;
  }
  long QueueMessageFromEngine(CCommand& request) override { return QueueMessage(request); }
  // Takes ownership of the record and lets it go after tracing. It shows up just with --trace,
  // unlike the requests above, and a null record is ignored.
  void QueueAtFront(std::unique_ptr<CPortCommand> record) override {
    if (record) trace_.Line("queued first: " + FormatRecord(*record));
  }

 private:
  const Trace& trace_;
};

// The communications log: its lines go to the trace, the debug window's
// changes to standard output.
class PrintingLog : public gantrel::ICommsLog {
 public:
  explicit PrintingLog(const Trace& trace) : trace_(trace) {}
  void FormatOutput(const char* format, ...) override {
    // Longer lines are cut to 255 characters plus the terminator.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace_.Line(std::string("comms: ") + line);
  }
  // A value given by id is shown as its number; the text is not looked up in the string table.
  void HandleOutput(gantrel::TextOrId value) override {
    if (value.IsId()) {
      trace_.Line("comms: string " + std::to_string(value.id.number()));
    } else {
      trace_.Line("comms: " + std::string(value.text));
    }
  }
  int DisplayBinData(gantrel::TextOrId header, const std::uint8_t* bytes, int count) override {
    std::string line = header.IsId() ? "string " + std::to_string(header.id.number()) : std::string(header.text);
    char hex[4];
    // Null bytes leave the header alone on the line, whatever count says.
    for (int i = 0; bytes != nullptr && i < count; ++i) {
      std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
      line += hex;
    }
    trace_.Line("comms: " + line);
    return 1;
  }
  void WriteOutputLine(std::string_view text, bool /*separator*/) override {
    trace_.Line("comms: " + std::string(text));
  }
  void DisplayCommand(const CCommand& request) override {
    trace_.Line("comms: request " + std::to_string(request.bCommand));
  }
  int ToggleDebugWindow() override {
    std::printf("window: toggle\n");
    // Show and Hide set the same flag, so the returned state stays right when the calls are mixed:
    // the first toggle returns 1, the next 0, and a toggle after Show returns 0.
    iShown_ = !iShown_;
    return iShown_;
  }
  void ShowDebugWindow() override {
    std::printf("window: show\n");
    iShown_ = 1;
  }
  void HideDebugWindow() override {
    std::printf("window: hide\n");
    iShown_ = 0;
  }

 private:
  const Trace& trace_;
  int iShown_ = 0;
};

// One object stands in for three of the translator's partners, so Run passes it three times.
class PrintingHandOffs : public gantrel::IHelpViewer, public gantrel::IMacroRunner, public gantrel::IDelayHandler {
 public:
  void ShowHelpKeyword(const char* /*pszHelpFile*/, const char* /*pszKeyword*/) override { std::printf("help\n"); }
  int ReadMacro(const char* pszCommand, char /*chSource*/, const std::uint8_t* /*lpbData*/,
                gantrel::IRequestSink& /*out*/) override {
    // The name is printed and 1 returned without anything put into the sink, so the requests
    // inside a macro do not appear in the output.
    std::printf("macro: %s\n", pszCommand);
    return 1;
  }
  int RelativeDelayFile(const char* pszCommand, const char* /*pszMacInitiator*/) override {
    std::printf("scheduler: %s\n", pszCommand);
    return 1;
  }
};

// The tool translates with bAdjust 1, so the "Dim To" pass is never asked
// for; were it asked, the line is translated as it stands.
struct DirectDimAdjuster : gantrel::IDimAdjuster {
  void AdjustDimCommands(char* pszCommand, char chType, gantrel::IRequestSink& out) override {
    // Passing 1 again matters: with another value the translator could ask for the adjustment once
    // more and the two would call each other without end.
    if (translator != nullptr) translator->TranslateCommandLine(pszCommand, chType, 1, nullptr, out);
  }
  gantrel::ITranslator* translator = nullptr;  // set once the translator exists
};

struct Options {
  std::string bridge = "gantrel";
  int type = 0;
  bool trace = false;
  std::vector<std::string> texts;
};

int Run(const Options& options) {
  // Declared first because later objects hold references to earlier ones, and locals are destroyed
  // in reverse order.
  const Trace trace(options.trace);
  hestara::DebugOutput previous;
  if (trace.on()) {
    previous = hestara::SetDebugTrace([](std::string_view text) {
      // The text is a view that need not end in a zero, so it is written by length.
      std::fwrite(text.data(), 1, text.size(), stderr);
    });
  }
  const hestara::GantrelStringTable strings;
  PrintingQueue queue(trace);
  PrintingLog log(trace);
  PrintingHandOffs handOffs;
  gantrel::CQueueSink requests(queue, gantrel::QueuePath::kMainThread);
  DirectDimAdjuster dims;
  gantrel::CTranslator translator({strings, log, handOffs, handOffs, handOffs, dims, nullptr});
  // The translator and the adjuster need each other: the translator is built with dims, then dims
  // gets its pointer. This must happen before the first line is translated.
  dims.translator = &translator;

  // The option's range of 0 to 255 fits one byte. Where char is signed, values above 127 become
  // negative, so 200 turns into -56.
  const char chType = static_cast<char>(options.type);
  for (const auto& text : options.texts) {
    // The translator takes a writable, zero-terminated buffer, so each text gets its own copy and
    // the options stay unchanged. An empty text becomes just the terminator. All texts run through
    // the same translator, in the order given.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const int result = translator.TranslateCommandLine(buffer.data(), chType, 1, nullptr, requests);
    // The result is only traced; it does not change the exit status, which is 0 for every text.
    trace.Line("translate: result " + std::to_string(result));
  }
  std::fflush(stdout);
  // Put back only if it was replaced above; otherwise previous is still empty and would overwrite
  // the handler in place.
  if (trace.on()) hestara::SetDebugTrace(previous);
  return 0;
}

const Registration registration("translate", [](CLI::App& app, Common& /*common*/) -> Runner {
  // Parsing fills these fields after this setup function has returned, and the runner reads them
  // later still. The runner's copy of the shared pointer keeps them alive.
  auto options = std::make_shared<Options>();
  auto* sub = app.add_subcommand("translate", "show what command text puts on the line (no bridge needed)");
  // The bridge whose command language translates; each bridge adds its name.
  sub->add_option("--bridge", options->bridge, "whose translator: gantrel (default)")
      ->check(CLI::IsMember({"gantrel"}));
  sub->add_option("--type", options->type, "chType: 0 normal, 2 traffic the interface already sent")
      ->check(CLI::Range(0, 255));
  sub->add_flag("--trace", options->trace, "write the translator's trace lines to standard error");
  sub->add_option("TEXT", options->texts, "command lines, each one argument")->required();
  return [options] { return Run(*options); };
});

}  // namespace
}  // namespace zorvctl
