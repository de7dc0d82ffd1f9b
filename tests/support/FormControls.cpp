// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormControls.h"

#include <QtGlobal>

namespace fixtures {

namespace {

template <class T> T *control(QWidget *form, const char *name)
{
    T *found = form->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("the main window has no %s of the expected class", name);
    return found;
}

} // namespace

#define PIXALUNE_FIND(name) name(control<std::remove_pointer_t<decltype(name)>>(form, #name))

FormControls::FormControls(QWidget *form)
    : PIXALUNE_FIND(SBox1), PIXALUNE_FIND(SBox1Contents), PIXALUNE_FIND(sImg), PIXALUNE_FIND(dImg),
      PIXALUNE_FIND(Panel1), PIXALUNE_FIND(CQ1), PIXALUNE_FIND(SpeedButton1), PIXALUNE_FIND(SpeedButton2),
      PIXALUNE_FIND(WEdit), PIXALUNE_FIND(HEdit), PIXALUNE_FIND(sBtn), PIXALUNE_FIND(sPath), PIXALUNE_FIND(SSBtn),
      PIXALUNE_FIND(dPath), PIXALUNE_FIND(SDBtn), PIXALUNE_FIND(GoBtn), PIXALUNE_FIND(StopBtn),
      PIXALUNE_FIND(CloseBtn), PIXALUNE_FIND(JPGCQ), PIXALUNE_FIND(P1), PIXALUNE_FIND(L1), PIXALUNE_FIND(L2),
      PIXALUNE_FIND(PB1)
{
}

#undef PIXALUNE_FIND

} // namespace fixtures
