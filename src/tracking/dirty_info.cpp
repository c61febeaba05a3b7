// The host's question "what changed?": wait on the driver's event or poll it
// with a back-off, then bring the image up to date where the library must.
#include "../instance/capture_instance.h"

// mmsystem.h needs the types windows.h (through the instance header) defines.
#include <mmsystem.h>

#include "../surface/poll_pause.h"

HRESULT CaptureInstance::GetDirtyInfo(DirtyInfo *info, DWORD timeout)
{
    if (!surfaceOpen)
        return E_FAIL;
    if (info == NULL)
        return E_INVALIDARG;
    if (handshake.waitDirtyEvent) {
        WaitForSingleObject(dirtyEvent.Get(), timeout);
        timeout = 0;
    }

    DirtyPollReply reply;
    bool changed = false;
    DWORD start = 0;
    for (unsigned emptyPolls = 0;; ++emptyPolls) {
        if (Escape(ESC_POLL_DIRTY, 0, NULL, sizeof(reply), &reply) <= 0)
            return FailureResult();
        if (reply.blocksChanged || reply.pointerChanged) {
            changed = true;
            break;
        }
        if (timeout == 0)
            break;
        DWORD now = timeGetTime();
        if (emptyPolls == 0)
            start = now;
        else if (now - start > timeout)
            break;
        Sleep(PollPause(emptyPolls));
    }

    if (layeredActive && changed) {
        LayeredWindowSet set;
        CaptureLayeredWindows(set, reply.pointerChanged != 0);
        if (layeredFullCompare) {
            MergeLayeredWindows(set, MERGE_COMPARE);
            layeredFullCompare = 0;
        } else {
            MergeLayeredWindows(set, MERGE_COPY);
        }
        ReleaseLayeredWindows(set);
        layeredPrevious = set;
    }
    if (!changed) {
        info->dirty = 0;
        return S_OK;
    }
    info->dirty = 1;
    info->map = reinterpret_cast<BYTE *>(handshake.blockMap);
    if (!handshake.directSurface)
        return RefreshShadow(reply);
    return S_OK;
}
