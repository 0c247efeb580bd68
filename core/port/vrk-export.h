// Marks the few functions libvrk5120 exports; everything else stays hidden.
#ifndef VRK_CORE_PORT_VRK_EXPORT_H
#define VRK_CORE_PORT_VRK_EXPORT_H

#define VRK_EXPORT __attribute__((visibility("default")))

#endif  // VRK_CORE_PORT_VRK_EXPORT_H
