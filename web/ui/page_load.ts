// Loading a path as a new page: the whole front end starts again (after a sign-in, so every
// part reads the new account). Tests replace `load`.

export const pageLoader = {
  load(path: string): void {
    window.location.assign(path);
  },
};
