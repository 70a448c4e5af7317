# The session's desktop checks on X11: MIT-SHM and XTest for the permissions, the screensaver
# extension for keeping the display awake, XRandR and the shape extension for the privacy curtain.
pkg_check_modules(ZORV_SESSION_X11 REQUIRED IMPORTED_TARGET x11 xext xtst xscrnsaver xrandr)
target_link_libraries(zorv_host PRIVATE PkgConfig::ZORV_SESSION_X11)
