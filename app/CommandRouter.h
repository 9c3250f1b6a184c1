// Commands travel by their identifier: first to the view, then the document, the frame and last
// the application; the first that handles one runs it. The same route says whether a command is
// enabled (nobody handles it: disabled) and whether it carries a check mark.
#pragma once

#include <vector>

namespace tesel::app {

struct CommandState {
    bool enabled = true;
    bool checked = false;
};

class CommandTarget {
  public:
    virtual ~CommandTarget() = default;
    // Runs `id` and returns true when this target handles it.
    virtual bool onCommand(int id) = 0;
    // Returns true when this target handles `id`, after setting its state.
    virtual bool onUpdateCommand(int id, CommandState& state) = 0;
};

class CommandRouter {
  public:
    // The targets in routing order (view, document, frame, application).
    void setRoute(std::vector<CommandTarget*> route) { route_ = std::move(route); }

    bool dispatch(int id) {
        for (CommandTarget* target : route_)
            if (target && target->onCommand(id)) return true;
        return false;
    }

    // False when no target handles `id`; `state` is then disabled.
    bool update(int id, CommandState& state) {
        for (CommandTarget* target : route_)
            if (target && target->onUpdateCommand(id, state)) return true;
        state.enabled = false;
        state.checked = false;
        return false;
    }

  private:
    std::vector<CommandTarget*> route_;
};

}  // namespace tesel::app
