#include "session/ReplayCommand.h"

#include "session/CaptureReader.h"
#include "session/Replay.h"

namespace {

TReplaySource From(TCaptureReader& reader) {
    return [&reader] { return reader.Next(); };
}

}  // namespace

int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say) {
    const std::string file = "zelvik: " + request.File + ": ";
    const std::vector<TReplayRoute> routes = ReceivedRoutes(request.Targets);

    TReplaySurvey survey;
    bool truncated = false;
    {
        TCaptureReader check(request.File);
        survey = SurveyReplay(From(check), routes);
        if (!check.Error().empty()) {
            say(file + check.Error());
            return 1;
        }
        truncated = check.Truncated();
    }

    std::vector<TReplayOutput> outputs;
    const auto closeAll = [&] {
        for (TReplayOutput& o : outputs) CloseHandle(o.Handle);
    };
    for (const std::string& name : request.Targets) {
        if (name.empty()) continue;
        std::string error;
        const THandle h = OpenReplayPort(name, error);
        if (h == INVALID_HANDLE_VALUE) {
            say("zelvik: " + error);
            closeAll();
            return 1;
        }
        outputs.push_back({name, h});
    }

    TReplayOptions options;
    options.Routes = routes;
    options.Speed = request.Speed;
    TReplay replay(outputs, options);
    TCaptureReader reader(request.File);
    const bool done = replay.Run(From(reader));
    closeAll();
    if (!done) {
        say("zelvik: " + replay.Error());
        return 1;
    }
    // The file changed between the two readings.
    if (!reader.Error().empty()) {
        say(file + reader.Error());
        return 1;
    }
    if (truncated || reader.Truncated())
        say(file + "the capture is cut short; replayed up to its last whole block");
    if (survey.Events == 0) say(file + "the chosen panels' ports received nothing in it; nothing was sent");
    return 0;
}
