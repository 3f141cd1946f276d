/*
 * Wraps the blocking show list, transfer and delete calls as closures for a worker. Each passes
 * the task's listener and run flag down, so logging and aborting work inside the call. Results go
 * into a ShowListResult shared with the caller, which stays alive until both sides drop it.
 */
#include "velmora/jobs/worker_net_jobs.h"

#include <utility>

namespace velmora {

Worker::Job ReadShowListJob(TivoServer server, std::shared_ptr<ShowListResult> out) {
    return [server = std::move(server), out](WorkerTask& task) {
        Trace log(&task.listener());
        out->read = ReadShowList(server, out->table, log, &task.running()) == 0;
    };
}

Worker::Job TransferShowsJob(std::vector<ShowRecord> shows, TransferJob base, std::string fsids) {
    auto list = std::make_shared<std::vector<ShowRecord>>(std::move(shows));
    return [list, base = std::move(base), fsids = std::move(fsids)](WorkerTask& task) {
        for (ShowRecord& show : *list) {
            if (task.aborted()) break;
            // A fresh copy per show, so one show's FSID list never carries into the next.
            TransferJob job = base;
            job.request.fsids = fsids.empty() ? show.TyStream : fsids;
            RunTransfer(job, show, &task.listener(), task.running());
            task.listener().TransferDone();
        }
    };
}

Worker::Job DeleteShowsJob(TivoServer server, std::vector<ShowRecord> shows, std::shared_ptr<ShowListResult> out) {
    auto list = std::make_shared<std::vector<ShowRecord>>(std::move(shows));
    return [server = std::move(server), list, out](WorkerTask& task) {
        Trace log(&task.listener());
        // The pointers lead into *list, which the closure keeps alive for the whole call.
        std::vector<const ShowRecord*> chosen;
        for (const ShowRecord& s : *list) chosen.push_back(&s);
        out->read = DeleteShows(server, chosen, out->table, log, &task.running()) == 0;
    };
}

}  // namespace velmora
