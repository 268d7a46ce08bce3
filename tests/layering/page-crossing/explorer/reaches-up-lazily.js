// An import() counts as much as a static import.
export const later = () => import('../app/session.js');
