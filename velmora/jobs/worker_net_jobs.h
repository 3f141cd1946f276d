// The jobs the main window runs for its TiVo commands: reading the show
// list, fetching shows, deleting shows. Off the window's thread, so a TiVo
// that does not answer never freezes the window; Abort ends each. The
// window runs the transfers on its job worker and the list reads (Refresh,
// Delete) on a list-reading thread of their own.
#pragma once

#include <memory>
#include <vector>

#include "velmora/jobs/transfer_job.h"
#include "velmora/jobs/worker.h"
#include "velmora/net/dravend_client.h"
#include "velmora/net/show_list.h"

namespace velmora {

// The show list the job read; `read` only once the job has ended (JobDone).
struct ShowListResult {
    ShowTable table;
    bool read = false;
};

// "Refresh": the list into `out`.
Worker::Job ReadShowListJob(TivoServer server, std::shared_ptr<ShowListResult> out);

// "Get" / "Get Parts": one transfer per show, in order, each with `base`
// (the FSID list of each show is its TyStream unless `fsids` is given).
// Tells the listener TransferDone after each.
Worker::Job TransferShowsJob(std::vector<ShowRecord> shows, TransferJob base, std::string fsids = "");

// "Delete": the shows deleted, then the list read again into `out`.
Worker::Job DeleteShowsJob(TivoServer server, std::vector<ShowRecord> shows, std::shared_ptr<ShowListResult> out);

}  // namespace velmora
