// The end of a run in the window: when the last running worker has ended, the
// decoded copies of the run's compressed images are removed, as the command
// line removes them when its run ends. The dialog's thread is the only one
// that launches workers, so none can start between the look and the removal;
// a worker that has ended holds no image. Boards launched later (Start again,
// Auto Run) decode their images afresh at their launch.
#include "app/main_dlg.h"
#include "imageformat/decoded_images.h"

void Csample_applicationDlg::OnWorkerEnded() {
  UpdateSessionBlock();
  if (AnyWorkerRunning()) return;
  imageformat::ReleaseDecodedImages();
}
