// Grey-level thinning to a topology-preserving skeleton, and the 3x3x3 patch kit it
// rests on. A patch is 27 ints at positions p = x + 3y + 9z (x, y, z in 0..2), centre 13.
#pragma once

#include "lumora/volume.h"

// Neighbour tables: row p lists the position of each face (6), edge (12) or corner (8)
// neighbour of p, or -1 where it would lie outside the cube. Filled by the builders.
extern int face[27][6];
extern int edge[27][12];
extern int vertex[27][8];

void createFaceList();
void createEdgeList();
void createVertexList();

// Neighbour lists for 6-, 18- or 26-connectivity: row p holds the face, then edge, then
// corner neighbours of p that exist, padded with -1 to 26 entries.
void ListOf6Neighbours(int (*list)[26]);
void ListOf18Neighbours(int (*list)[26]);
void ListOf26Neighbours(int (*list)[26]);

// Propagate `label` over positions with status 1 (positions start..26, or all 27) until
// none is left; both return 0.
int RecursiveLabel(int* patch, int* status, int (*list)[26], int label, int start);
int RecursiveLabelFace(int* patch, int* status, int (*list)[26], int label);

// Labels the object (1) of the patch with connectivity 6, 18 or 26 and returns the
// number of components (labels 2, 3, ... stay in the patch). Another connectivity prints
// "connectivity=<c>" on standard output and returns -1 with the patch unchanged.
int label3x3x3(int* patch, int connectivity);

// As label3x3x3, counting only the components that contain a face neighbour of the centre.
int label3x3x3face(int* patch, int connectivity);

// Number of 26-connected object components among the centre's 26 neighbours (patch
// values above 0 are object). Overwrites the patch.
int N26(int* patch);

// Number of 6-connected background components (patch value 0) of the 18-neighbourhood
// that touch a face neighbour of the centre. Overwrites the patch.
int Nf18bg(int* patch);

// Rescales `grey` to levels 0..255 and removes simple border voxels level by level,
// lowest first, until a whole pass removes nothing; voxels where `mask` is not 0 are kept.
// Returns the level volume (0 for background and removed voxels). The mask must have the
// grey volume's size (else itk::ExceptionObject).
LabelVolume::Pointer iterthin3Dgrey(FloatVolume::Pointer grey, LabelVolume::Pointer mask);
