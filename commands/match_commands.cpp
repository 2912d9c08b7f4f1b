#include "commands/match_commands.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "core/file_names.h"
#include "core/source_image.h"
#include "core/worker_threads.h"

namespace {

// setup with the state's canonical texture-coordinate table.
MatchSetup WithStateTable(const CommandState& state, const MatchSetup& setup)
{
    MatchSetup withTable = setup;
    withTable.uvU = &state.faceUvU;
    withTable.uvV = &state.faceUvV;
    return withTable;
}

// The report of a match of the current image in `mode`.
CommandReport MatchCurrentImage(CommandState& state, MatchMode mode, const MatchSetup& setup, CommandUi& ui,
                                MatchStats* details)
{
    CommandReport report;
    const int index = state.currentImage;
    if (SourceImageAt(state.sourceImages, index) == nullptr || TextureSideFromValue(setup.textureSize) < 1)
        return report;
    MatchStats stats;
    MatchAndShow(state, index, mode, setup, ui, &stats);
    if (details != nullptr)
        *details = stats;
    if (!stats.ran)
        return report;
    const SourceImage* record = SourceImageAt(state.sourceImages, index);
    if (stats.runtimeFailure) {
        report.outcome = CommandReport::Outcome::Failed;
        report.message = stats.failure;
    } else if (record == nullptr || record->face.VertexCount() == 0) {
        report.outcome = CommandReport::Outcome::PartlyDone;
    } else {
        report.outcome = CommandReport::Outcome::Done;
    }
    return report;
}

}  // namespace

std::string ImageMessageLabel(const std::vector<SourceImage*>& images, int index)
{
    const SourceImage* record = SourceImageAt(images, index);
    const std::string name = record == nullptr || record->path.empty() ? "snapshot" : FileNameOf(record->path);
    return "Row " + std::to_string(index + 1) + ", " + name;
}

MatchSetup NamingImageInMessages(const MatchSetup& setup, const std::string& label)
{
    MatchSetup named = setup;
    named.pipeline.log = [next = setup.pipeline.log, prefix = label + ": "](const LogRecord& record) {
        LogRecord labelled = record;
        labelled.text = prefix + record.text;
        DeliverLog(next, labelled);
    };
    return named;
}

void MatchAndShow(CommandState& state, int index, MatchMode mode, const MatchSetup& setup, CommandUi& ui,
                  MatchStats* stats)
{
    MatchStats local;
    MatchStats& s = stats ? *stats : local;
    const MatchSetup withTable = WithStateTable(state, setup);
    MatchImage(state.sourceImages, index, mode,
               ui.NamesImagesInMessages()
                   ? NamingImageInMessages(withTable, ImageMessageLabel(state.sourceImages, index))
                   : withTable,
               &s);
    if (s.ran && (mode == kMatchCurrent || mode == kMatchRegenerate))
        ui.ShowMatched(index);
}

CommandReport MatchCurrent(CommandState& state, const MatchSetup& setup, CommandUi& ui, MatchStats* details)
{
    return MatchCurrentImage(state, kMatchCurrent, setup, ui, details);
}

CommandReport RegenerateTexture(CommandState& state, const MatchSetup& setup, CommandUi& ui, MatchStats* details)
{
    return MatchCurrentImage(state, kMatchRegenerate, setup, ui, details);
}

std::string MatchAllProgressText(int index, int count)
{
    return "Matching image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

int MatchAllInFlight(int count)
{
    return std::max(1, std::min({WorkerThreads(), count, kMostMatchesInFlight}));
}

namespace {

// "Match All" on images with setup (the canonical table set); false when the user stopped it.
bool MatchEveryImage(const std::vector<SourceImage*>& images, const MatchSetup& setup, CommandUi& ui,
                     std::vector<MatchStats>& stats)
{
    const int count = static_cast<int>(images.size());
    // Each image's match with its own setup: its messages name it when the ui asks for that.
    // Made here, on this thread, before any helper reads them.
    std::vector<MatchSetup> setups(static_cast<size_t>(count), setup);
    if (ui.NamesImagesInMessages()) {
        for (int i = 0; i < count; ++i)
            setups[static_cast<size_t>(i)] = NamingImageInMessages(setup, ImageMessageLabel(images, i));
    }
    const auto commit = [&](int i, PreparedMatch& prepared) {
        MatchStats s;
        CommitMatch(images, i, setups[static_cast<size_t>(i)], prepared, &s);
        stats.push_back(s);
    };
    const int inFlight = MatchAllInFlight(count);
    if (inFlight <= 1) {
        for (int i = 0; i < count; ++i) {
            if (!ui.Progress(i, count, MatchAllProgressText(i, count)))
                return false;
            PreparedMatch prepared;
            PrepareMatch(images, i, kMatchAll, setups[static_cast<size_t>(i)], prepared);
            commit(i, prepared);
        }
        ui.Progress(count, count, "");
        return true;
    }

    // Photographs baked at once share the worker threads (and their scratch memory).
    const int bakeWorkers = std::max(1, WorkerThreads() / inFlight);
    for (MatchSetup& s : setups)
        s.bakeWorkers = bakeWorkers;
    // Up to inFlight photographs are prepared at once on helper threads, never more than
    // inFlight ahead of the last one stored (each holds its photograph's pixels and its
    // texture until then). This thread stores them in image order, so that image 0's face is
    // in place before the others are aligned to it and the messages come in image order.
    std::vector<std::unique_ptr<PreparedMatch>> slots(static_cast<size_t>(count));
    std::vector<char> ready(static_cast<size_t>(count), 0);
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, stored = 0;
    bool stop = false;
    const auto work = [&](int) {
        for (;;) {
            int i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < stored + inFlight; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            std::unique_ptr<PreparedMatch> prepared;
            try {
                prepared = std::make_unique<PreparedMatch>();
                PrepareMatch(images, i, kMatchAll, setups[static_cast<size_t>(i)], *prepared);
            } catch (...) {
                prepared.reset();  // out of memory: the storing thread prepares it itself
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                slots[static_cast<size_t>(i)] = std::move(prepared);
                ready[static_cast<size_t>(i)] = 1;
            }
            changed.notify_all();
        }
    };
    // Whatever leaves this function, the helpers are stopped and joined first. Fewer helpers
    // than asked: those that started do the work; none at all: this thread.
    HelperThreads helpers(inFlight, work, [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
    });

    bool completed = true;
    for (int i = 0; i < count; ++i) {
        if (!ui.Progress(i, count, MatchAllProgressText(i, count))) {
            completed = false;
            break;
        }
        bool stopAsked = false;
        std::unique_ptr<PreparedMatch> prepared;
        if (helpers.Started() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!ready[static_cast<size_t>(i)]) {
                changed.wait_for(lock, kMatchAllAnswerInterval);
                if (ready[static_cast<size_t>(i)])
                    break;
                lock.unlock();
                if (!ui.KeepAnswering())
                    stopAsked = true;
                lock.lock();
            }
            prepared = std::move(slots[static_cast<size_t>(i)]);
        }
        if (!prepared) {
            prepared = std::make_unique<PreparedMatch>();
            PrepareMatch(images, i, kMatchAll, setups[static_cast<size_t>(i)], *prepared);
        }
        commit(i, *prepared);
        prepared.reset();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stored = i + 1;
        }
        changed.notify_all();
        if (stopAsked) {
            // The image under way when the user asked to stop is stored, as it would be when
            // the images are matched one after another; the rest keep what they had.
            completed = i + 1 == count;
            break;
        }
    }
    helpers.Join();
    // The helpers' photographs, copies and scratch memory were freed in their own allocator
    // arenas, which the threads that come next do not reuse: handed back to the system here,
    // they do not add to the memory of the merge and export that follow.
    malloc_trim(0);
    if (completed)
        ui.Progress(count, count, "");
    return completed;
}

}  // namespace

CommandReport MatchAll(CommandState& state, const MatchSetup& setup, CommandUi& ui, std::vector<MatchStats>* details)
{
    const std::vector<SourceImage*>& images = state.sourceImages;
    std::vector<MatchStats> stats;
    const bool completed = MatchEveryImage(images, WithStateTable(state, setup), ui, stats);
    CommandReport report;
    if (!images.empty()) {
        report.outcome = CommandReport::Outcome::Done;
        for (const MatchStats& s : stats) {
            if (s.runtimeFailure && report.message.empty())
                report.message = s.failure;
        }
        for (const SourceImage* image : images) {
            if (image == nullptr || image->face.VertexCount() == 0)
                report.outcome = CommandReport::Outcome::PartlyDone;
        }
        if (!completed)
            report.outcome = CommandReport::Outcome::Cancelled;
    }
    if (details != nullptr)
        *details = std::move(stats);
    return report;
}
